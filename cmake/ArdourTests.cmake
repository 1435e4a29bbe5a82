# The LV2 and VST3 plug-ins in Ardour 7 without its window (Debian's ardour
# package: ardour7-lua, ardour7-export), their exports compared with the
# renderer. A small library preloaded into Ardour's programs reports the
# stack of a crash, so the test can tell the plug-in's crashes from the
# export tool's own.

add_library(ardour_crash_report MODULE tests/hosts/ardour/crash_report.c)
set_target_properties(ardour_crash_report PROPERTIES
    C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF PREFIX "")

# The test runs the bundles and the renderer as built, and reads the parameter
# table the build writes, so all must be current.
add_dependencies(ardour_crash_report QuorvelSillow_LV2 QuorvelSillow_VST3 quorvel-sillow-render parameter_table)

add_test(NAME hosts.ardour
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/hosts/ardour/test_ardour.sh"
            "$<TARGET_FILE_DIR:QuorvelSillow>"
            "$<TARGET_FILE:quorvel-sillow-render>"
            "$<TARGET_FILE:ardour_crash_report>"
            "${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/saved-by-1.0.0")
# About a minute and a half, more when ardour7-export hangs (20 s each time)
# and is run again.
set_tests_properties(hosts.ardour PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")
