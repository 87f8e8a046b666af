# Word wrap over long rows: what turning it on, scrolling and painting cost.
add_executable(bench_wordwrap ${CMAKE_CURRENT_LIST_DIR}/bench_wordwrap.cpp)
target_link_libraries(bench_wordwrap PRIVATE orvelle_app orvelle_warnings)
target_include_directories(bench_wordwrap PRIVATE ${CMAKE_CURRENT_LIST_DIR})
