# The saved-state fuzz target: fuzzed with libFuzzer in the "fuzz" preset
# (scripts/fuzz), and replayed over its corpus by the ordinary tests.

if(QS_BUILD_FUZZERS)
    add_executable(state_fuzzer tests/fuzz/StateFuzzTarget.cpp)
    target_link_options(state_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    qs_link_plugin_code(state_fuzzer)
endif()

if(QS_BUILD_TESTS)
    add_executable(state_fuzz_replay tests/fuzz/StateFuzzTarget.cpp tests/fuzz/ReplayMain.cpp)
    qs_link_plugin_code(state_fuzz_replay)
    add_test(NAME fuzz.state_corpus_replay
        COMMAND state_fuzz_replay "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus")
endif()
