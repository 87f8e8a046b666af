# A command as the source: catch-up after a burst against a shell pipeline, and the idle
# cost of a quiet command against a quiet file.
add_executable(bench_stream ${CMAKE_CURRENT_LIST_DIR}/bench_stream.cpp)
target_link_libraries(bench_stream PRIVATE orvelle_session Qt6::Test orvelle_warnings)
add_dependencies(bench_stream burst_writer)
