# Ingest and filter throughput of the whole window path (HandleTextRead, log view attached).
add_executable(bench_ingest ${CMAKE_CURRENT_LIST_DIR}/bench_ingest.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchData.h)
target_link_libraries(bench_ingest PRIVATE orvelle_app orvelle_warnings)
target_include_directories(bench_ingest PRIVATE ${CMAKE_CURRENT_LIST_DIR})
