# The libFuzzer targets, fuzzed in the "fuzz" preset (scripts/fuzz): restoring
# saved states, and the renderer opening and reading its input file. The
# ordinary tests replay their corpora (cmake/Tests.cmake).

if(QS_BUILD_FUZZERS)
    add_executable(state_fuzzer tests/fuzz/StateFuzzTarget.cpp)
    target_link_options(state_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    qs_link_plugin_code(state_fuzzer)

    if(QS_BUILD_TOOLS)
        add_executable(render_input_fuzzer tests/fuzz/RenderInputFuzzTarget.cpp)
        target_link_options(render_input_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(render_input_fuzzer PRIVATE QuorvelSillowRender)
        qs_link_plugin_code(render_input_fuzzer)
    endif()
endif()
