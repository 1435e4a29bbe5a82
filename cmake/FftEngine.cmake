# The convolution engine's FFT: source/fft/FrameworkFftEngine.cpp registers
# FourierTransform as one of the framework's own FFT engines. The registry is
# defined only in the framework's modules/juce_dsp/frequency/juce_FFT.cpp, so
# that file is compiled, through juce_dsp.cpp, inside our unit, which the
# plug-in's library builds in place of juce_dsp.cpp.
#
# Our engine overrides the three functions of the framework's FFT::Instance
# and is built by FFT::EngineImpl from a "priority" and a "create (order)".
# The compiler checks the overrides; this checks them first, against the
# framework's text, so a framework that changed them stops here with the
# function and both signatures instead of deep inside its own module.

set(QS_FFT_ENGINE_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/source/fft/FrameworkFftEngine.cpp")
set(qs_framework_fft "${JUCE_SOURCE_DIR}/modules/juce_dsp/frequency/juce_FFT.cpp")

# The framework's declarations our engine relies on, as juce_FFT.cpp spells
# them (white space aside).
set(qs_fft_instance_functions perform performRealOnlyForwardTransform performRealOnlyInverseTransform)
set(qs_fft_expected_perform
    "virtual void perform (const Complex<float>* input, Complex<float>* output, bool inverse) const noexcept = 0;")
set(qs_fft_expected_performRealOnlyForwardTransform
    "virtual void performRealOnlyForwardTransform (float*, bool) const noexcept = 0;")
set(qs_fft_expected_performRealOnlyInverseTransform
    "virtual void performRealOnlyInverseTransform (float*) const noexcept = 0;")
set(qs_fft_expected_EngineImpl
    "EngineImpl() : FFT::Engine (InstanceToUse::priority) {} FFT::Instance* create (int order) const override { return InstanceToUse::create (order); }")

function(qs_squeeze_spaces text out)
    string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
    string(STRIP "${text}" text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The body of "struct NAME" up to its closing "};", white space squeezed.
function(qs_framework_struct_body text name out)
    string(FIND "${text}" "struct ${name}" start)
    if(start EQUAL -1)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "\n};" end)
    string(SUBSTRING "${rest}" 0 ${end} body)
    qs_squeeze_spaces("${body}" body)
    set(${out} "${body}" PARENT_SCOPE)
endfunction()

function(qs_check_framework_fft_seam)
    if(NOT EXISTS "${qs_framework_fft}")
        message(FATAL_ERROR "No ${qs_framework_fft}: the FFT engine needs the framework's juce_dsp module")
    endif()
    file(READ "${qs_framework_fft}" text)

    qs_framework_struct_body("${text}" "FFT::Instance" instance)
    foreach(function IN LISTS qs_fft_instance_functions)
        set(expected "${qs_fft_expected_${function}}")
        string(REGEX MATCH "virtual [^;]* ${function} \\([^;]*;" found "${instance}")
        if(NOT found STREQUAL expected)
            if(found STREQUAL "")
                set(found "(not declared)")
            endif()
            message(FATAL_ERROR
                "The framework's FFT engine interface changed (${qs_framework_fft}):\n"
                "  FFT::Instance::${function} there: ${found}\n"
                "  FourierTransformEngine overrides: ${expected}\n"
                "Update source/fft/FrameworkFftEngine.cpp and cmake/FftEngine.cmake to match.")
        endif()
    endforeach()

    qs_framework_struct_body("${text}" "FFT::EngineImpl" engine)
    string(FIND "${engine}" "${qs_fft_expected_EngineImpl}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR
            "The framework's FFT engine registry changed (${qs_framework_fft}):\n"
            "  FFT::EngineImpl there: ${engine}\n"
            "  FourierTransformEngine needs: ${qs_fft_expected_EngineImpl}\n"
            "Update source/fft/FrameworkFftEngine.cpp and cmake/FftEngine.cmake to match.")
    endif()
endfunction()

qs_check_framework_fft_seam()

# Our unit includes juce_dsp.cpp itself, so the module's own is dropped.
get_target_property(qs_dsp_sources juce_dsp INTERFACE_SOURCES)
list(TRANSFORM qs_dsp_sources REPLACE ".*/juce_dsp/juce_dsp\\.cpp$" "${QS_FFT_ENGINE_SOURCE}")
set_target_properties(juce_dsp PROPERTIES INTERFACE_SOURCES "${qs_dsp_sources}")
