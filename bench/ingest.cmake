# Ingest and filter throughput of the whole window path (HandleTextRead, log view attached).
add_executable(bench_ingest ${CMAKE_CURRENT_LIST_DIR}/bench_ingest.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchData.h)
target_link_libraries(bench_ingest PRIVATE orvelle_app orvelle_warnings)
target_include_directories(bench_ingest PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# One 64 MiB chunk of bare line breaks: time and memory after against before.
add_executable(bench_breaks ${CMAKE_CURRENT_LIST_DIR}/bench_breaks.cpp)
target_link_libraries(bench_breaks PRIVATE orvelle_app orvelle_warnings)

# One 1 GiB line, or a 1 GiB hole of NULs, in a followed file: peak memory per byte written,
# the buffer's holdings, and the longest stalls while it arrives and while it is copied.
add_executable(bench_hugeline ${CMAKE_CURRENT_LIST_DIR}/bench_hugeline.cpp)
target_link_libraries(bench_hugeline PRIVATE orvelle_app Qt6::Test orvelle_warnings)
