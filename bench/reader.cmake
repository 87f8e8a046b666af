# Tail reader: time to the preloaded chunk against `tail -n 15`, and the CPU cost of
# following a file that does not change.
add_executable(bench_preload ${CMAKE_CURRENT_LIST_DIR}/bench_preload.cpp)
target_link_libraries(bench_preload PRIVATE orvelle_engine Qt6::Core orvelle_warnings)

add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/bench_idle.cpp)
target_link_libraries(bench_idle PRIVATE orvelle_app orvelle_warnings)

# Time from a line's write to its arrival: notified against polling.
add_executable(bench_latency ${CMAKE_CURRENT_LIST_DIR}/bench_latency.cpp)
target_link_libraries(bench_latency PRIVATE orvelle_engine Qt6::Core orvelle_warnings)

# Catch-up after a burst from a writer process, against `tail -f` and a line counter.
add_executable(burst_writer ${CMAKE_CURRENT_LIST_DIR}/burst_writer.cpp)
add_executable(bench_catchup ${CMAKE_CURRENT_LIST_DIR}/bench_catchup.cpp)
target_link_libraries(bench_catchup PRIVATE orvelle_app orvelle_warnings)
add_dependencies(bench_catchup burst_writer)

# UTF-8 validation: Qt's validator against alternatives.
add_executable(bench_validate ${CMAKE_CURRENT_LIST_DIR}/bench_validate.cpp)
target_link_libraries(bench_validate PRIVATE Qt6::Core orvelle_warnings)
# A writer of one line at a time at several paces: the window's UI thread CPU and paints per line.
add_executable(bench_steady ${CMAKE_CURRENT_LIST_DIR}/bench_steady.cpp)
target_link_libraries(bench_steady PRIVATE orvelle_app orvelle_warnings)
