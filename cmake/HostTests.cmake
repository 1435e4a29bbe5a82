# A small host of our own, built on the framework's hosting code with its own
# JUCE configuration: it loads the built VST3 and LV2 bundles as a DAW would
# and shares no code with the plug-in.

add_executable(host_tests
    tests/hosts/HostTestMain.cpp
    tests/hosts/HostedPluginTest.cpp
    tests/helpers/WindowManagerAtoms.cpp)
target_compile_definitions(host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_STANDALONE_APPLICATION=1
    QS_VST3_BUNDLE="$<TARGET_FILE_DIR:QuorvelSillow>/VST3/Quorvel Sillow.vst3"
    QS_LV2_BUNDLE="$<TARGET_FILE_DIR:QuorvelSillow>/LV2/Quorvel Sillow.lv2"
    QS_RENDER_BINARY="$<TARGET_FILE:quorvel-sillow-render>"
    QS_PARAMETER_TABLE="${QS_PARAMETER_TABLE}")
target_link_libraries(host_tests PRIVATE
    QuorvelSillowJuceOptions
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_recommended_config_flags
    GTest::gtest
    ${QS_SYSTEM_LIBRARIES})
# Only the header that opens a framework writer on either framework version.
target_include_directories(host_tests PRIVATE tools/common)
add_dependencies(host_tests QuorvelSillow_VST3 QuorvelSillow_LV2 quorvel-sillow-render parameter_table)
gtest_discover_tests(host_tests TEST_PREFIX "host_tests." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

add_test(NAME hosts.install_locations
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/hosts/test_install.sh" "${CMAKE_BINARY_DIR}")
