# Colouring cost per line: an empty rule tree and the ten rules of BenchRules.h.
add_executable(bench_rules ${CMAKE_CURRENT_LIST_DIR}/bench_rules.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchRules.h)
target_link_libraries(bench_rules PRIVATE orvelle_rules orvelle_warnings)
target_include_directories(bench_rules PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Importing rules through the rules window, and starting with a stored group at the bounds.
add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/bench_import.cpp)
target_link_libraries(bench_import PRIVATE orvelle_app orvelle_warnings)
