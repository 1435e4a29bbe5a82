# Benchmarks: built with the project, run by scripts/benchmark, never by the tests.
# Left out when their libraries are missing (scripts/setup benchmark installs
# them), so building only to run the application needs none of them.

# The LV2 bundle beside LSP's convolver, through a host of our own on lilv
# (benchmarks/lv2_benchmark.py drives it). It needs only lilv, which the
# build's own packages bring for the LV2 host tests, so it does not wait for
# the libraries below.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LILV QUIET IMPORTED_TARGET lilv-0)
if(LILV_FOUND)
    # The lilv hosts share their urid table, port reading, error exits and
    # thread sampling (tests/helpers/urid_table.h, tests/helpers/lv2host.c).
    add_executable(lv2_benchmark_host benchmarks/lv2_benchmark_host.c tests/helpers/lv2host.c)
    set_target_properties(lv2_benchmark_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
    target_link_libraries(lv2_benchmark_host PRIVATE PkgConfig::LILV m Threads::Threads)
    target_include_directories(lv2_benchmark_host PRIVATE tests)
else()
    message(STATUS "LV2 benchmark host left out: lilv is missing (scripts/setup build)")
endif()

# The instruction set the program's kernels run here, for the tables' heads.
add_executable(instruction_set_in_use benchmarks/InstructionSetInUse.cpp)
qs_link_plugin_code(instruction_set_in_use)

# They link the tools' libraries, so the tools come first (CMakeLists.txt).
foreach(library QuorvelSillowRender QuorvelSillowMeasure)
    if(NOT TARGET ${library})
        message(FATAL_ERROR "cmake/Benchmarks.cmake needs ${library}: include cmake/Tools.cmake before it")
    endif()
endforeach()

find_package(benchmark QUIET)
find_library(ZITA_CONVOLVER zita-convolver)
find_library(FFTW3F fftw3f)
if(NOT benchmark_FOUND OR NOT ZITA_CONVOLVER OR NOT FFTW3F)
    message(STATUS "Benchmarks but the LV2 host left out: Google Benchmark, zita-convolver or FFTW is missing (scripts/setup benchmark)")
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
