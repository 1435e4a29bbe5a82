# The tests: first the GoogleTest suites, one executable per folder of
# tests/, then the checks that drive built programs from outside. Every test
# program links the plug-in's shared code, so JUCE is compiled once for the
# plug-in, the tests and the tools.

find_package(GTest REQUIRED)
include(GoogleTest)

# Carries the plug-in code and its JUCE headers to every test executable.
add_library(QuorvelSillowTestMain STATIC tests/helpers/TestMain.cpp)
target_link_libraries(QuorvelSillowTestMain PUBLIC QuorvelSillow GTest::gtest)
target_include_directories(QuorvelSillowTestMain PUBLIC tests $<TARGET_PROPERTY:QuorvelSillow,INCLUDE_DIRECTORIES>)
target_compile_definitions(QuorvelSillowTestMain PUBLIC $<TARGET_PROPERTY:QuorvelSillow,COMPILE_DEFINITIONS>)

# A desktop locale with a decimal comma, compiled into the build tree by the
# fixture below so the machine's own locales do not matter.
set(QS_LOCALE_DIR "${CMAKE_BINARY_DIR}/locales")
file(MAKE_DIRECTORY "${QS_LOCALE_DIR}")

# What the checks run from outside are told (tests/hostkit/__init__.py): the
# folder of their Python kit, imported as the package hostkit (and no
# compiled copies of it left in the source tree), the parameter table the
# build writes and the LV2 URI, each from its one definition.
set(QS_HOST_CHECK_ENVIRONMENT
    "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/tests"
    "PYTHONDONTWRITEBYTECODE=1"
    "QS_PARAMETER_TABLE=${QS_PARAMETER_TABLE}"
    "QS_LV2_URI=${QS_LV2_URI}")

# qs_add_test_suite(<folder> <sources...> [PROPERTIES <test properties...>]):
# the executable <folder>_tests, so a failure names its folder.
function(qs_add_test_suite folder)
    cmake_parse_arguments(PARSE_ARGV 1 suite "" "" "PROPERTIES")
    set(name ${folder}_tests)
    add_executable(${name} ${suite_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE QuorvelSillowTestMain)
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ${suite_PROPERTIES})
endfunction()

# The whole-panel renders the editor tests compare with, and the first-start
# test finds the editor by. JUCE 8.0.9 places a line of text differently:
# its software renderer rounds the baseline to the nearest pixel row where it
# used to cut the fraction off, so text whose baseline falls in the lower
# half of a row sits one row lower. The renders differ there (and by one
# level in one column of a button's edge), so each placement has its own
# references: those in rounded-baselines/ were made with JUCE 8.0.12.
get_directory_property(qs_juce_version DIRECTORY "${QS_JUCE_DIR}" DEFINITION JUCE_VERSION)
set(QS_EDITOR_REFERENCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/reference")
if(qs_juce_version VERSION_GREATER_EQUAL 8.0.9)
    string(APPEND QS_EDITOR_REFERENCE_DIR "/rounded-baselines")
endif()

# ---- GoogleTest suites ------------------------------------------------------

qs_add_test_suite(processor
    tests/processor/ParameterAndStateTest.cpp
    tests/processor/ImpulseResponseSelectionTest.cpp
    tests/processor/BlockProcessingTest.cpp
    tests/processor/ConvolutionReferenceTest.cpp
    tests/processor/RobustnessTest.cpp
    tests/processor/ResponseTimingTest.cpp
    tests/processor/HostBlockShapesTest.cpp
    tests/processor/EngineInputTest.cpp
    tests/helpers/HeapCounters.cpp)
target_compile_definitions(processor_tests PRIVATE QS_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")

qs_add_test_suite(resources
    tests/resources/ImpulseResponseResourceTest.cpp
    tests/resources/WorkingPointTableTest.cpp
    tests/helpers/ResponseImageChecks.cpp)
target_compile_definitions(resources_tests PRIVATE QS_MEASURING_GUIDE="${CMAKE_CURRENT_SOURCE_DIR}/docs/measuring.md")

qs_add_test_suite(fft
    tests/fft/FourierTransformTest.cpp
    tests/fft/SpectralKernelsTest.cpp
    tests/fft/ConvolutionKernelsTest.cpp
    tests/helpers/HeapCounters.cpp)

# The engine's output and the transforms once more with each kernel set
# forced, narrowest first: a processor runs only the widest it has, so a
# fault in a narrower set would otherwise go unseen here. Forcing a set the
# processor lacks runs the widest it has (fft_tests.<set>.InstructionSets
# says which).
foreach(qs_set portable sse2 avx2)
    gtest_discover_tests(processor_tests
        TEST_PREFIX "processor_tests.${qs_set}."
        TEST_FILTER "HostBlockShapes.OutputIsTheConvolution*:ConvolutionReference.*"
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT "QUORVEL_SILLOW_INSTRUCTION_SET=${qs_set}")
    gtest_discover_tests(fft_tests
        TEST_PREFIX "fft_tests.${qs_set}."
        TEST_FILTER "FourierTransform.*:InstructionSets.*:ConvolutionKernels.*"
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT "QUORVEL_SILLOW_INSTRUCTION_SET=${qs_set}")
endforeach()

qs_add_test_suite(concurrency
    tests/concurrency/StressTest.cpp)

qs_add_test_suite(editor
    tests/editor/EditorRenderingTest.cpp
    tests/editor/EditorBehaviourTest.cpp
    tests/editor/EditorLifetimeTest.cpp
    tests/editor/EditorReferenceImageTest.cpp
    tests/editor/EditorScaleTest.cpp
    tests/helpers/WindowManagerAtoms.cpp
    tests/helpers/HeapCounters.cpp)
target_compile_definitions(editor_tests PRIVATE QS_EDITOR_REFERENCE_DIR="${QS_EDITOR_REFERENCE_DIR}")

# The renderer, as a library and as the program a user runs.
qs_add_test_suite(render
    tests/render/RendererTest.cpp)
target_link_libraries(render_tests PRIVATE QuorvelSillowRender)
target_compile_definitions(render_tests PRIVATE QS_RENDER_BINARY="$<TARGET_FILE:quorvel-sillow-render>")
add_dependencies(render_tests quorvel-sillow-render)

# The measuring tool against a recorder made in software.
qs_add_test_suite(measure
    tests/measure/CaptureTest.cpp
    tests/measure/MeasureToolTest.cpp
    tests/measure/ResponseNameTest.cpp
    tests/measure/VirtualRecorder.cpp
    tests/helpers/ResponseImageChecks.cpp)
target_link_libraries(measure_tests PRIVATE QuorvelSillowMeasure)
target_compile_definitions(measure_tests PRIVATE QS_MEASURE_BINARY="$<TARGET_FILE:quorvel-sillow-measure>")
add_dependencies(measure_tests quorvel-sillow-measure)

# capture on ALSA, without a sound card: a device of the test's own that
# replays a recorder's output into the tool (capture on JACK is with the
# JACK tests).
add_test(NAME measure.capture_on_alsa
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/measure/test_capture_alsa.sh"
            "$<TARGET_FILE:quorvel-sillow-measure>" "$<TARGET_FILE:quorvel-sillow-render>")
set_tests_properties(measure.capture_on_alsa PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 120
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

# Saved states and the renderer must read the same in a decimal-comma
# locale as anywhere.
qs_add_test_suite(locale
    tests/locale/DecimalCommaLocaleTest.cpp
    PROPERTIES FIXTURES_REQUIRED decimal_comma_locale ENVIRONMENT "LOCPATH=${QS_LOCALE_DIR}")
target_link_libraries(locale_tests PRIVATE QuorvelSillowRender)

# ---- Checks from outside ------------------------------------------------------

# The host checks' kit on outputs made to be wrong as hosts get them wrong:
# every host test passes on its comparisons.
add_test(NAME hostkit.checks_find_faults
    COMMAND /usr/bin/python3 -m unittest hostkit.test_checks)
set_tests_properties(hostkit.checks_find_faults PROPERTIES ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")

add_test(NAME locale.compile_decimal_comma_locale
    COMMAND localedef -i de_DE -f UTF-8 "${QS_LOCALE_DIR}/de_DE.UTF-8")
set_tests_properties(locale.compile_decimal_comma_locale PROPERTIES FIXTURES_SETUP decimal_comma_locale)

# The standalone application, driven as a user would under X. Each moves the
# display's one mouse pointer (quitting clicks the close button), so none
# runs alongside another that does.
add_test(NAME standalone.window_and_settings
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_standalone.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>")
set_tests_properties(standalone.window_and_settings PROPERTIES
    TIMEOUT 180
    RESOURCE_LOCK x11_pointer
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")

# A new user's first start: no settings, no JACK server, one ALSA device
# that the test's ~/.asoundrc makes without any sound card.
add_test(NAME standalone.first_start
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_first_start.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>" "${QS_EDITOR_REFERENCE_DIR}")
set_tests_properties(standalone.first_start PROPERTIES
    TIMEOUT 120
    RESOURCE_LOCK x11_pointer
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")

# Each on a private display with a window manager, so none needs the
# pointer lock: the window opens whole and in place however slow the window
# manager is to take it over (launched 20 times under openbox and 10 under
# fluxbox, both of which took the window over at its first size), and follows
# the desktop's scale however the desktop says it.
foreach(wm_launches IN ITEMS "openbox;20" "fluxbox;10")
    list(GET wm_launches 0 wm)
    list(GET wm_launches 1 launches)
    add_test(NAME standalone.window_placement_${wm}
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_window_placement.sh"
                "$<TARGET_FILE:QuorvelSillow_Standalone>" ${wm} ${launches})
    set_tests_properties(standalone.window_placement_${wm} PROPERTIES
        TIMEOUT 300
        SKIP_RETURN_CODE 77
        ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")
endforeach()
add_test(NAME standalone.desktop_scale
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_desktop_scale.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>")
set_tests_properties(standalone.desktop_scale PROPERTIES
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")

# The standalone takes no locale from the environment by itself; a host's
# toolkit would. The preloaded library plays that toolkit.
add_library(locale_from_environment MODULE tests/helpers/locale_from_environment.c)
add_test(NAME standalone.comma_locale
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_comma_locale.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>" "$<TARGET_FILE:locale_from_environment>")
set_tests_properties(standalone.comma_locale PROPERTIES
    TIMEOUT 120
    RESOURCE_LOCK x11_pointer
    FIXTURES_REQUIRED decimal_comma_locale
    ENVIRONMENT "LOCPATH=${QS_LOCALE_DIR};${QS_HOST_CHECK_ENVIRONMENT}")

# The plug-ins in hosts: our own on the framework's hosting code, lilv's
# tools, jalv and a lilv host of our own, headless Ardour, Audacity, and the
# standalone on JACK.
include(cmake/HostTests.cmake)
include(cmake/Lv2HostTests.cmake)
include(cmake/ArdourTests.cmake)
include(cmake/AudacityTests.cmake)
include(cmake/JackTests.cmake)

# The Debian package, made from this build tree, installed into a scratch
# root and checked there. Packages are made from Release builds only.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
    add_test(NAME package.deb
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/package/test_package.sh"
                "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:host_tests>" "$<TARGET_FILE:lv2_offline_host>")
    set_tests_properties(package.deb PROPERTIES TIMEOUT 600 ENVIRONMENT "${QS_HOST_CHECK_ENVIRONMENT}")
endif()

# The committed responses are what the generator makes: the headers to the
# byte, the samples within the last bits another processor rounds
# differently. The second shows that comparison catching real changes. None
# leaves a compiled copy of the generator or the format reader
# (tools/response_format.py) in the source tree.
add_test(NAME resources.generator_reproduces_files
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_impulse_responses.py"
            --check "${CMAKE_CURRENT_SOURCE_DIR}/resources/impulse_responses")
add_test(NAME resources.generator_check_finds_changes
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/tests/resources/test_generator_check.py")

# The Python scripts read the response format from its C++ header, or stop.
add_test(NAME resources.format_reader_follows_the_header
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/tests/resources/test_response_format.py")
set_tests_properties(resources.generator_reproduces_files resources.generator_check_finds_changes
                     resources.format_reader_follows_the_header
    PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

# The framework mends apply, and stop the configure step by name when the
# framework changed where they work; a file the framework moved is mended
# where it is now.
add_test(NAME build.framework_mends
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_framework_mends.sh"
            "${CMAKE_CURRENT_SOURCE_DIR}" "${JUCE_SOURCE_DIR}")

# scripts/mend: an unchanged stack of mends saves the committed patch files
# byte for byte; a change lands in its own mend, and one a later mend cannot
# take stops the save naming that mend.
add_test(NAME build.mend_stack
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_mend_stack.sh"
            "${CMAKE_CURRENT_SOURCE_DIR}" "${JUCE_SOURCE_DIR}")
set_tests_properties(build.mend_stack PROPERTIES TIMEOUT 300)

# scripts/fetch-juce keeps a tree only if it was unpacked for the version
# wanted now, and checks the files of whichever version it fetches.
add_test(NAME build.fetch_juce
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_fetch_juce.sh" "${CMAKE_CURRENT_SOURCE_DIR}")

# The files compiled in are the ones the program's table names, and a table
# the configure step cannot use stops it by name.
add_test(NAME build.embedded_response_list
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_embedded_responses.sh" "${CMAKE_CURRENT_SOURCE_DIR}")

# The scripts a newcomer runs first need nothing that scripts/setup
# installs, and scripts/build configures again for a target the build lacks.
add_test(NAME build.first_commands_on_a_bare_machine
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_first_commands.sh" "${CMAKE_CURRENT_SOURCE_DIR}")
set_tests_properties(build.first_commands_on_a_bare_machine PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# scripts/test --juce builds against the tree it is given in a folder of its
# own and hands every other argument to ctest.
add_test(NAME build.test_command_juce_option
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_juce_option.sh" "${CMAKE_CURRENT_SOURCE_DIR}")

# Every input the fuzzers kept, replayed without the fuzzer. Every input runs
# in milliseconds; one that hangs a reader must fail fast.
add_executable(state_fuzz_replay tests/fuzz/StateFuzzTarget.cpp tests/fuzz/ReplayMain.cpp)
qs_link_plugin_code(state_fuzz_replay)
add_test(NAME fuzz.state_corpus_replay
    COMMAND state_fuzz_replay "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/state_corpus")
set_tests_properties(fuzz.state_corpus_replay PROPERTIES TIMEOUT 60)

add_executable(render_input_fuzz_replay tests/fuzz/RenderInputFuzzTarget.cpp tests/fuzz/ReplayMain.cpp)
target_link_libraries(render_input_fuzz_replay PRIVATE QuorvelSillowRender)
qs_link_plugin_code(render_input_fuzz_replay)
add_test(NAME fuzz.render_input_corpus_replay
    COMMAND render_input_fuzz_replay "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/render_input_corpus")
set_tests_properties(fuzz.render_input_corpus_replay PROPERTIES TIMEOUT 60)
