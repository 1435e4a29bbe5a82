# Command-line tools built on the plug-in's code.

# What both tools stand on: opening audio files (the containers' checks and
# the codecs), writing their outputs and stopping on a signal, and the
# errors and options their command lines share.
add_library(QuorvelSillowToolsCommon STATIC
    tools/common/AudioInput.cpp
    tools/common/CheckedOutputStream.cpp
    tools/common/ContainerScan.cpp
    tools/common/FileCodecs.cpp
    tools/common/Mpg123AudioFormat.cpp
    tools/common/OutputFiles.cpp
    tools/common/StopSignals.cpp
    tools/common/ToolOptions.cpp)
qs_link_plugin_code(QuorvelSillowToolsCommon)
target_include_directories(QuorvelSillowToolsCommon PUBLIC tools/common)
target_compile_definitions(QuorvelSillowToolsCommon PUBLIC QS_VERSION="${PROJECT_VERSION}")

# The codecs are the tools' alone, and the system's: Debian's JUCE strips its
# bundled FLAC and Vorbis sources, and an upstream tree is told to leave its
# own copies out (as with zlib, cmake/Juce.cmake). MP3 is always the system's
# libmpg123 (libmpg123-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QS_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
target_link_libraries(QuorvelSillowToolsCommon PUBLIC PkgConfig::QS_CODECS)
if(NOT EXISTS "${JUCE_SOURCE_DIR}/debian")
    set_property(SOURCE tools/common/FileCodecs.cpp APPEND PROPERTY COMPILE_DEFINITIONS
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0)
endif()
pkg_check_modules(QS_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(QuorvelSillowToolsCommon PUBLIC PkgConfig::QS_MPG123)

# The framework's FLAC reader shifts negative samples left: defined from
# C++20 on and what every compiler does, but the sanitizers would stop on
# every FLAC file with it.
set_source_files_properties(tools/common/FileCodecs.cpp PROPERTIES COMPILE_OPTIONS "-fno-sanitize=shift-base")

# The renderer's logic as a library, so its tests and fuzz target call it
# directly.
add_library(QuorvelSillowRender STATIC
    tools/render/DitheredQuantiser.cpp
    tools/render/OutputFormat.cpp
    tools/render/RenderOptions.cpp
    tools/render/Renderer.cpp
    tools/render/StandardStreams.cpp
    tools/render/WavStreamWriter.cpp)
target_link_libraries(QuorvelSillowRender PUBLIC QuorvelSillowToolsCommon)
qs_link_plugin_code(QuorvelSillowRender)
target_include_directories(QuorvelSillowRender PUBLIC tools/render)

add_executable(quorvel-sillow-render tools/render/main.cpp)
target_link_libraries(quorvel-sillow-render PRIVATE QuorvelSillowRender)
qs_link_plugin_code(quorvel-sillow-render)

# Draws the menu icon from the editor's own painting (used by scripts/package).
add_executable(quorvel-sillow-icon tools/icon/main.cpp)
qs_link_plugin_code(quorvel-sillow-icon)

# The measuring tool: test signal out, response files in, and both at once
# through an audio device.
add_library(QuorvelSillowMeasure STATIC
    tools/measure/TestSignal.cpp
    tools/measure/Resampler.cpp
    tools/measure/RealSpectrum.cpp
    tools/measure/SignalAlignment.cpp
    tools/measure/Deconvolver.cpp
    tools/measure/ResponseExtractor.cpp
    tools/measure/ResponseName.cpp
    tools/measure/ResponsePlot.cpp
    tools/measure/LevelCheck.cpp
    tools/measure/TakePlayer.cpp
    tools/measure/JackServer.cpp
    tools/measure/CaptureDevice.cpp
    tools/measure/Capture.cpp
    tools/measure/MeasureOptions.cpp
    tools/measure/MeasureTool.cpp)
target_link_libraries(QuorvelSillowMeasure PUBLIC QuorvelSillowToolsCommon)
# The framework's devices load JACK when they run; the tool's own routing
# needs it, and ALSA's names for its devices, linked (libjack-jackd2-dev,
# libasound2-dev).
pkg_check_modules(QS_MEASURE_AUDIO REQUIRED IMPORTED_TARGET jack alsa)
target_link_libraries(QuorvelSillowMeasure PRIVATE PkgConfig::QS_MEASURE_AUDIO)
qs_link_plugin_code(QuorvelSillowMeasure)
target_include_directories(QuorvelSillowMeasure PUBLIC tools/measure)

add_executable(quorvel-sillow-measure tools/measure/main.cpp)
target_link_libraries(quorvel-sillow-measure PRIVATE QuorvelSillowMeasure)
qs_link_plugin_code(quorvel-sillow-measure)
