# The standalone application on a real audio server: a private JACK server
# with its dummy driver, and a small client of our own that plays a signal
# into the application and records what comes back.

find_package(PkgConfig REQUIRED)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)

add_executable(jack_play_record tests/standalone/jack_play_record.c)
set_target_properties(jack_play_record PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(jack_play_record PRIVATE PkgConfig::JACK)

# The test runs the application and the renderer as built, and reads the
# parameter table the build writes, so all must be current.
add_dependencies(jack_play_record QuorvelSillow_Standalone quorvel-sillow-render parameter_table)

add_test(NAME standalone.on_jack
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_standalone_jack.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>"
            "$<TARGET_FILE:jack_play_record>"
            "$<TARGET_FILE:quorvel-sillow-render>")
# It moves the display's one mouse pointer: never alongside another test that does.
set_tests_properties(standalone.on_jack PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}"
    RESOURCE_LOCK x11_pointer)

# The measuring tool's capture on the same kind of server, measuring the
# standalone (without a window) and a stand-in recorder of the tests' own.
add_executable(jack_level_stage tests/measure/jack_level_stage.c)
set_target_properties(jack_level_stage PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(jack_level_stage PRIVATE PkgConfig::JACK m)
add_dependencies(jack_level_stage quorvel-sillow-measure QuorvelSillow_Standalone jack_play_record parameter_table)

add_test(NAME measure.capture_on_jack
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/measure/test_capture_jack.sh"
            "$<TARGET_FILE:quorvel-sillow-measure>"
            "$<TARGET_FILE:QuorvelSillow_Standalone>"
            "$<TARGET_FILE:jack_level_stage>"
            "$<TARGET_FILE:jack_play_record>")
set_tests_properties(measure.capture_on_jack PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")
