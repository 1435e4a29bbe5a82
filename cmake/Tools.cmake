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
