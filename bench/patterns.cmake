# Search limits: ordinary patterns keep their results, hostile ones give up fast, and the
# cost of the limits against plain PCRE2.
add_executable(bench_patterns ${CMAKE_CURRENT_LIST_DIR}/bench_patterns.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchData.h)
target_link_libraries(bench_patterns PRIVATE orvelle_engine orvelle_warnings)
target_include_directories(bench_patterns PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The longest event-loop stall while typing hostile patterns into the filter edit.
add_executable(bench_filter_typing ${CMAKE_CURRENT_LIST_DIR}/bench_filter_typing.cpp)
target_link_libraries(bench_filter_typing PRIVATE orvelle_app Qt6::Test orvelle_warnings)

# Re-filtering a full buffer against grep -c over the same lines.
add_executable(bench_refilter ${CMAKE_CURRENT_LIST_DIR}/bench_refilter.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchData.h)
target_link_libraries(bench_refilter PRIVATE orvelle_engine orvelle_warnings)
target_include_directories(bench_refilter PRIVATE ${CMAKE_CURRENT_LIST_DIR})
