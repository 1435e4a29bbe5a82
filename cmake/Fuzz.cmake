# The saved-state fuzz target, fuzzed with libFuzzer in the "fuzz" preset
# (scripts/fuzz). The ordinary tests replay its corpus (cmake/Tests.cmake).

if(QS_BUILD_FUZZERS)
    add_executable(state_fuzzer tests/fuzz/StateFuzzTarget.cpp)
    target_link_options(state_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    qs_link_plugin_code(state_fuzzer)
endif()
