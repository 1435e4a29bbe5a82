# Command-line tools built on the plug-in's code.

# The renderer's logic as a library, so its tests call it directly.
add_library(QuorvelSillowRender STATIC
    tools/render/RenderOptions.cpp
    tools/render/Renderer.cpp
    tools/render/SampleDataStart.cpp)
qs_link_plugin_code(QuorvelSillowRender)
target_include_directories(QuorvelSillowRender PUBLIC tools/render)

add_executable(quorvel-sillow-render tools/render/main.cpp)
target_link_libraries(quorvel-sillow-render PRIVATE QuorvelSillowRender)
qs_link_plugin_code(quorvel-sillow-render)

# The measuring tool: test signal out, response files in.
add_library(QuorvelSillowMeasure STATIC
    tools/measure/TestSignal.cpp
    tools/measure/Resampler.cpp
    tools/measure/RealSpectrum.cpp
    tools/measure/SignalAlignment.cpp
    tools/measure/Deconvolver.cpp
    tools/measure/ResponseExtractor.cpp
    tools/measure/ResponseFile.cpp
    tools/measure/ResponseName.cpp
    tools/measure/ResponsePlot.cpp
    tools/measure/MeasureOptions.cpp
    tools/measure/MeasureTool.cpp)
qs_link_plugin_code(QuorvelSillowMeasure)
target_include_directories(QuorvelSillowMeasure PUBLIC tools/measure)

add_executable(quorvel-sillow-measure tools/measure/main.cpp)
target_link_libraries(quorvel-sillow-measure PRIVATE QuorvelSillowMeasure)
qs_link_plugin_code(quorvel-sillow-measure)
