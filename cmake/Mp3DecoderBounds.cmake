# The framework's MP3 decoder (modules/juce_audio_formats/codecs/
# juce_MP3AudioFormat.cpp, Layer3SideInfo::Info::doIStereo) walks the
# intensity-stereo bands by indices read from the frame, without checking
# them against its 576 values per channel: a damaged or hostile MP3 makes it
# read and write past the end of the decoder's buffer. Fuzzing the renderer's
# input found it.
#
# The renderer compiles the decoder from a copy whose five band loops stop at
# the buffer's end. A valid frame never reaches it, so valid files decode as
# before. A framework whose code no longer has these loops is built as it is,
# with a warning.

set(qs_mp3_decoder "${JUCE_SOURCE_DIR}/modules/juce_audio_formats/codecs/juce_MP3AudioFormat.cpp")
set(QS_MP3_DECODER_COPY "${CMAKE_BINARY_DIR}/mp3_decoder/juce_MP3AudioFormat.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qs_mp3_decoder}")

file(READ "${qs_mp3_decoder}" qs_text)
# The loops' heads, as the framework writes them (they hold semicolons, so
# they cannot travel in a CMake list), and the bound each gets.
set(qs_short_band_loop [[for (; sb > 0; --sb, index += 3)]])
set(qs_long_band_loop [[for (; sb > 0; --sb, ++index)]])
set(qs_last_band_loop [[for (int sb = bi.longDiff[21]; sb > 0; --sb, ++index)]])
set(qs_bound [[sb > 0 && index < 32 * 18;]])
set(qs_loops_found 0)
foreach(qs_loop qs_short_band_loop qs_long_band_loop qs_last_band_loop)
    string(FIND "${qs_text}" "${${qs_loop}}" qs_at)
    if(NOT qs_at EQUAL -1)
        math(EXPR qs_loops_found "${qs_loops_found} + 1")
        string(REPLACE "sb > 0;" "${qs_bound}" qs_bounded "${${qs_loop}}")
        string(REPLACE "${${qs_loop}}" "${qs_bounded}" qs_text "${qs_text}")
    endif()
endforeach()

if(NOT qs_loops_found EQUAL 3)
    message(WARNING "The framework's MP3 decoder no longer has the intensity-stereo loops this build bounds; "
                    "it is compiled as it is (cmake/Mp3DecoderBounds.cmake).")
    file(READ "${qs_mp3_decoder}" qs_text)
endif()
file(CONFIGURE OUTPUT "${QS_MP3_DECODER_COPY}" CONTENT "${qs_text}" @ONLY)
