# Benchmarks: built with the project, run by scripts/benchmark, never by the tests.

find_package(benchmark REQUIRED)

add_executable(renderer_benchmarks benchmarks/RendererBenchmark.cpp)
target_include_directories(renderer_benchmarks PRIVATE tests)
target_link_libraries(renderer_benchmarks PRIVATE QuorvelSillowRender benchmark::benchmark)
qs_link_plugin_code(renderer_benchmarks)

# Side by side with zita-convolver (Debian's libzita-convolver-dev).
find_library(ZITA_CONVOLVER zita-convolver REQUIRED)
add_executable(engine_benchmarks benchmarks/EngineComparisonBenchmark.cpp)
target_include_directories(engine_benchmarks PRIVATE tests)
target_link_libraries(engine_benchmarks PRIVATE benchmark::benchmark ${ZITA_CONVOLVER})
qs_link_plugin_code(engine_benchmarks)

add_executable(editor_benchmarks benchmarks/EditorBenchmark.cpp)
target_link_libraries(editor_benchmarks PRIVATE benchmark::benchmark)
qs_link_plugin_code(editor_benchmarks)

find_library(FFTW3F fftw3f REQUIRED)
add_executable(fft_benchmarks benchmarks/FourierTransformBenchmark.cpp)
target_link_libraries(fft_benchmarks PRIVATE benchmark::benchmark ${FFTW3F})
qs_link_plugin_code(fft_benchmarks)
