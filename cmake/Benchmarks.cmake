# Benchmarks: built with the project, run by scripts/benchmark, never by the tests.

find_package(benchmark REQUIRED)

add_executable(processor_benchmarks benchmarks/ProcessorBenchmark.cpp)
target_include_directories(processor_benchmarks PRIVATE tests)
target_link_libraries(processor_benchmarks PRIVATE QuorvelSillowRender benchmark::benchmark)
qs_link_plugin_code(processor_benchmarks)
