# Benchmarks: built with the project, run by scripts/benchmark, never by the tests.
# Left out when their libraries are missing (scripts/setup benchmark installs
# them), so building only to run the application needs none of them.

find_package(benchmark QUIET)
find_library(ZITA_CONVOLVER zita-convolver)
find_library(FFTW3F fftw3f)
if(NOT benchmark_FOUND OR NOT ZITA_CONVOLVER OR NOT FFTW3F)
    message(STATUS "Benchmarks left out: Google Benchmark, zita-convolver or FFTW is missing (scripts/setup benchmark)")
    return()
endif()

add_executable(renderer_benchmarks benchmarks/RendererBenchmark.cpp)
target_include_directories(renderer_benchmarks PRIVATE tests)
target_link_libraries(renderer_benchmarks PRIVATE QuorvelSillowRender benchmark::benchmark)
qs_link_plugin_code(renderer_benchmarks)

# Side by side with zita-convolver (Debian's libzita-convolver-dev).
add_executable(engine_benchmarks benchmarks/EngineComparisonBenchmark.cpp)
target_include_directories(engine_benchmarks PRIVATE tests)
target_link_libraries(engine_benchmarks PRIVATE benchmark::benchmark ${ZITA_CONVOLVER})
qs_link_plugin_code(engine_benchmarks)

add_executable(editor_benchmarks benchmarks/EditorBenchmark.cpp)
target_link_libraries(editor_benchmarks PRIVATE benchmark::benchmark)
qs_link_plugin_code(editor_benchmarks)

add_executable(fft_benchmarks benchmarks/FourierTransformBenchmark.cpp)
target_link_libraries(fft_benchmarks PRIVATE benchmark::benchmark ${FFTW3F})
qs_link_plugin_code(fft_benchmarks)

# The measuring tool on one take of the default signal; the recording comes
# from the tests' software recorder.
add_executable(measure_benchmarks benchmarks/MeasureBenchmark.cpp tests/measure/VirtualRecorder.cpp)
target_include_directories(measure_benchmarks PRIVATE tests tests/measure)
target_link_libraries(measure_benchmarks PRIVATE QuorvelSillowMeasure benchmark::benchmark)
qs_link_plugin_code(measure_benchmarks)
