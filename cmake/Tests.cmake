# Unit and integration tests. Every test binary links the plug-in's shared
# code, so JUCE is compiled once for the plug-in, the tests and the tools.

find_package(GTest REQUIRED)
include(GoogleTest)

# Carries the plug-in code and its JUCE headers to every test executable.
add_library(QuorvelSillowTestMain STATIC tests/helpers/TestMain.cpp)
target_link_libraries(QuorvelSillowTestMain PUBLIC QuorvelSillow GTest::gtest)
target_include_directories(QuorvelSillowTestMain PUBLIC tests $<TARGET_PROPERTY:QuorvelSillow,INCLUDE_DIRECTORIES>)
target_compile_definitions(QuorvelSillowTestMain PUBLIC $<TARGET_PROPERTY:QuorvelSillow,COMPILE_DEFINITIONS>)

# qs_add_test_suite(<name> <sources...>): one executable per area, so a
# failure names its area (processor, resources, editor, tools, ...).
function(qs_add_test_suite name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE QuorvelSillowTestMain)
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300)
endfunction()

qs_add_test_suite(processor_tests
    tests/processor/ParameterAndStateTest.cpp)

# The standalone application, driven as a user would under X.
add_test(NAME standalone.window_and_settings
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_standalone.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>")
# It moves the display's one mouse pointer: never alongside another test that does.
set_tests_properties(standalone.window_and_settings PROPERTIES TIMEOUT 180 RESOURCE_LOCK x11_pointer)

# A new user's first start: no settings, no JACK server, one ALSA device
# that the test's ~/.asoundrc makes without any sound card.
add_test(NAME standalone.first_start
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/test_first_start.sh"
            "$<TARGET_FILE:QuorvelSillow_Standalone>")
# Quitting clicks the window's close button, so it moves the pointer too.
set_tests_properties(standalone.first_start PROPERTIES TIMEOUT 120 RESOURCE_LOCK x11_pointer)

qs_add_test_suite(resource_tests
    tests/resources/ImpulseResponseResourceTest.cpp)

# The committed responses are exactly what the generator makes.
add_test(NAME resources.generator_reproduces_files
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_impulse_responses.py"
            --check "${CMAKE_CURRENT_SOURCE_DIR}/resources/impulse_responses")

qs_add_test_suite(engine_tests
    tests/processor/ImpulseResponseSelectionTest.cpp
    tests/processor/BlockProcessingTest.cpp
    tests/processor/ConvolutionReferenceTest.cpp
    tests/processor/RobustnessTest.cpp
    tests/helpers/HeapCounters.cpp)

qs_add_test_suite(fft_tests
    tests/fft/FourierTransformTest.cpp
    tests/helpers/HeapCounters.cpp)

qs_add_test_suite(concurrency_tests
    tests/concurrency/StressTest.cpp)

qs_add_test_suite(tool_tests
    tests/tools/RendererTest.cpp)
target_compile_definitions(tool_tests PRIVATE QS_RENDER_BINARY="$<TARGET_FILE:quorvel-sillow-render>")
add_dependencies(tool_tests quorvel-sillow-render)
include(cmake/HostTests.cmake)

qs_add_test_suite(editor_tests
    tests/editor/EditorRenderingTest.cpp
    tests/editor/EditorBehaviourTest.cpp
    tests/editor/EditorLifetimeTest.cpp
    tests/helpers/HeapCounters.cpp
    tests/editor/WindowManagerAtoms.cpp
    tests/editor/EditorReferenceImageTest.cpp)
target_compile_definitions(editor_tests PRIVATE
    QS_EDITOR_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/reference")
include(cmake/Lv2HostTests.cmake)
include(cmake/JackTests.cmake)

# A desktop locale with a decimal comma, compiled into the build tree so the
# machine's own locales do not matter. Saved states, the renderer and the
# standalone's settings file must read the same in it as anywhere.
set(QS_LOCALE_DIR "${CMAKE_BINARY_DIR}/locales")
file(MAKE_DIRECTORY "${QS_LOCALE_DIR}")
add_test(NAME locale.compile_decimal_comma_locale
    COMMAND localedef -i de_DE -f UTF-8 "${QS_LOCALE_DIR}/de_DE.UTF-8")
set_tests_properties(locale.compile_decimal_comma_locale PROPERTIES FIXTURES_SETUP decimal_comma_locale)

add_executable(locale_tests tests/locale/DecimalCommaLocaleTest.cpp)
target_link_libraries(locale_tests PRIVATE QuorvelSillowTestMain QuorvelSillowRender)
gtest_discover_tests(locale_tests
    TEST_PREFIX "locale_tests."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED decimal_comma_locale ENVIRONMENT "LOCPATH=${QS_LOCALE_DIR}")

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
    ENVIRONMENT "LOCPATH=${QS_LOCALE_DIR}")

# The FFT engine seam's configure-time check stops on a framework whose
# engine interface changed.
add_test(NAME build.fft_engine_seam_check
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/build/test_fft_seam_check.sh"
            "${CMAKE_CURRENT_SOURCE_DIR}" "${JUCE_SOURCE_DIR}")
