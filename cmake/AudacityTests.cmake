# The LV2 plug-in in Audacity 3 (Debian's audacity package), driven under X
# through its scripting module: its own scan must enable the plug-in, and
# applying the effect to a clip must give what the renderer gives.

add_test(NAME hosts.audacity
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/hosts/audacity/test_audacity.sh"
            "$<TARGET_FILE_DIR:QuorvelSillow>/LV2/Quorvel Sillow.lv2"
            "$<TARGET_FILE:quorvel-sillow-render>")
# About half a minute: two starts of Audacity, the first scanning every
# plug-in on the machine. Its own deadlines end a hung Audacity sooner.
set_tests_properties(hosts.audacity PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")
