# The LV2 bundle in hosts the project did not write: lilv's tools, jalv, and
# a small offline host in C on lilv, which shares no code with the framework
# and is compared sample by sample with the project's renderer.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

# It shares its port reading, error exits and thread sampling with the
# benchmark host (tests/helpers/lv2host.c).
add_executable(lv2_offline_host tests/hosts/lv2_offline_host.c tests/helpers/lv2host.c)
set_target_properties(lv2_offline_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(lv2_offline_host PRIVATE PkgConfig::LILV PkgConfig::SNDFILE m Threads::Threads)
target_include_directories(lv2_offline_host PRIVATE tests)

# The test runs the bundle and the renderer as built, and reads the parameter
# table the build writes, so all must be current.
add_dependencies(lv2_offline_host QuorvelSillow_LV2 quorvel-sillow-render parameter_table)

add_test(NAME hosts.lv2_independent
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/hosts/test_lv2_hosts.sh"
            "$<TARGET_FILE_DIR:QuorvelSillow>/LV2/Quorvel Sillow.lv2"
            "$<TARGET_FILE:quorvel-sillow-render>"
            "$<TARGET_FILE:lv2_offline_host>"
            "${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/saved-by-1.0.0")
set_tests_properties(hosts.lv2_independent PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")
