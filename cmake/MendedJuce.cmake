# The framework is built from a copy of the JUCE tree with the project's
# mends applied: the patch files in patches/juce, listed below. Each fixes
# one fault (or opens one seam) that the project cannot reach from outside
# the framework, and each has a test that fails without it (README, "JUCE").
#
# A mend that no longer applies stops the configure step and names itself,
# unless the framework already carries the change (then it is left out, and
# the configure step says so). So a framework upgrade either builds with
# every mend in place or fails here, never in silence.
#
# Included by cmake/Juce.cmake: qs_prepare_mended_juce(SOURCE DESTINATION).
# Run as a script by the mends' own test:
#   cmake -DJUCE_SOURCE_DIR=... -DQS_MENDED_JUCE_DIR=... -P cmake/MendedJuce.cmake

set(QS_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/../patches/juce")
set(QS_JUCE_MENDS
    lv2-numeric-options-by-size
    lv2-parameters-as-control-ports
    vst3-parameter-changes-on-their-sample
    convolution-finish-pending-loads
    convolution-automatic-partitions
    convolution-loader-sleeps-until-work
    linux-message-thread-sleeps-until-work
    fft-engine-registration)
set(qs_mended_juce_module "${CMAKE_CURRENT_LIST_FILE}")

find_program(QS_PATCH_PROGRAM patch)

# The framework files a patch changes, as its "+++ b/..." lines name them.
function(qs_patched_files patch out)
    file(STRINGS "${patch}" lines REGEX "^\\+\\+\\+ b/")
    list(TRANSFORM lines REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Runs patch on the copy; sets ${out} to TRUE when it would apply (or did).
# No fuzz: a mend whose surroundings changed at all is a mend to look at.
function(qs_run_patch destination patch mode out log)
    execute_process(COMMAND "${QS_PATCH_PROGRAM}" --batch --silent --fuzz=0 -p1 ${mode} -d "${destination}" -i "${patch}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
    set(${log} "${output}" PARENT_SCOPE)
endfunction()

function(qs_prepare_mended_juce source destination)
    if(NOT EXISTS "${source}/CMakeLists.txt" OR NOT IS_DIRECTORY "${source}/modules")
        message(FATAL_ERROR "No JUCE source tree at ${source}; run scripts/setup or set -DJUCE_SOURCE_DIR")
    endif()
    if(NOT QS_PATCH_PROGRAM)
        message(FATAL_ERROR "The framework's mends need GNU patch; run scripts/setup (or install the 'patch' package)")
    endif()

    # What the copy is made of: redone only when any of it changes, so a
    # reconfigure does not rebuild the framework.
    file(SHA256 "${qs_mended_juce_module}" recipe)
    set(patched_files "")
    foreach(mend IN LISTS QS_JUCE_MENDS)
        set(patch "${QS_JUCE_PATCH_DIR}/${mend}.patch")
        if(NOT EXISTS "${patch}")
            message(FATAL_ERROR "The framework mend ${mend} has no patch file (${patch})")
        endif()
        file(SHA256 "${patch}" hash)
        string(APPEND recipe "\n${mend}=${hash}")
        qs_patched_files("${patch}" files)
        foreach(file IN LISTS files)
            if(NOT EXISTS "${source}/${file}")
                message(FATAL_ERROR "The framework mend ${mend} (patches/juce/${mend}.patch) changes ${file}, "
                                    "which ${source} does not have")
            endif()
            file(SHA256 "${source}/${file}" hash)
            string(APPEND recipe "\n${file}=${hash}")
            list(APPEND patched_files "${file}")
        endforeach()
    endforeach()
    # The framework's version is in its top-level CMakeLists.txt.
    file(SHA256 "${source}/CMakeLists.txt" hash)
    string(PREPEND recipe "${source}\nCMakeLists.txt=${hash}\n")
    set(stamp "${destination}/.mends")
    set(previously_patched "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
        if(previous STREQUAL recipe)
            return()
        endif()
        file(STRINGS "${stamp}" entries REGEX "^modules/.*=")
        list(TRANSFORM entries REPLACE "=.*$" "")
        set(previously_patched "${entries}")
    endif()

    message(STATUS "Preparing the framework with its mends in ${destination}")
    file(REMOVE_RECURSE "${destination}")
    file(MAKE_DIRECTORY "${destination}/extras")
    # What the framework's own CMake project reads; the rest (examples,
    # the Projucer, documentation) is never built here. The copies keep
    # their times, so only what a mend changes is rebuilt.
    file(COPY "${source}/CMakeLists.txt" "${source}/modules" DESTINATION "${destination}")
    file(COPY "${source}/extras/Build" DESTINATION "${destination}/extras")

    list(REMOVE_DUPLICATES patched_files)
    foreach(file IN LISTS patched_files)
        # The framework's sources end their lines with CR LF; the patches,
        # kept readable in git, do not. The compiler takes either.
        file(READ "${destination}/${file}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        file(WRITE "${destination}/${file}" "${text}")
    endforeach()

    foreach(mend IN LISTS QS_JUCE_MENDS)
        set(patch "${QS_JUCE_PATCH_DIR}/${mend}.patch")
        qs_run_patch("${destination}" "${patch}" "--forward;--dry-run" applies log)
        if(applies)
            qs_run_patch("${destination}" "${patch}" "--forward" applied log)
            if(NOT applied)
                message(FATAL_ERROR "The framework mend ${mend} failed to apply:\n${log}")
            endif()
            message(STATUS "Framework mend applied: ${mend}")
            continue()
        endif()
        qs_run_patch("${destination}" "${patch}" "--reverse;--dry-run" present ignored)
        if(present)
            message(STATUS "Framework mend left out, the framework already has it: ${mend}")
            continue()
        endif()
        file(REMOVE_RECURSE "${destination}")
        message(FATAL_ERROR
            "The framework mend ${mend} (patches/juce/${mend}.patch) does not apply to ${source}, "
            "and the framework does not have its change either. The framework changed where the mend "
            "works: check whether it still has the fault, then update or drop the patch.\n${log}")
    endforeach()

    # A file an earlier copy had mended is back to the framework's text, but
    # with the framework's older time: without this, objects built from the
    # mended text would count as current.
    foreach(file IN LISTS previously_patched)
        if(EXISTS "${destination}/${file}")
            file(TOUCH "${destination}/${file}")
        endif()
    endforeach()
    file(WRITE "${stamp}" "${recipe}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    qs_prepare_mended_juce("${JUCE_SOURCE_DIR}" "${QS_MENDED_JUCE_DIR}")
endif()
