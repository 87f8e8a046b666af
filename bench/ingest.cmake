# Ingest and filter throughput of the whole window path (HandleTextRead, log view attached).
add_executable(bench_ingest ${CMAKE_CURRENT_LIST_DIR}/bench_ingest.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchData.h)
target_link_libraries(bench_ingest PRIVATE orvelle_app orvelle_warnings)
target_include_directories(bench_ingest PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# One 64 MiB chunk of bare line breaks: time and memory after against before.
add_executable(bench_breaks ${CMAKE_CURRENT_LIST_DIR}/bench_breaks.cpp)
target_link_libraries(bench_breaks PRIVATE orvelle_app orvelle_warnings)
