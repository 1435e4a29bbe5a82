# The framework is built from a copy of the JUCE tree with the project's
# mends applied: the patch files in patches/juce, in the order their list
# (patches/juce/series) gives. Each fixes one fault (or opens one seam) that
# the project cannot reach from outside the framework, and each has a test
# that fails without it (docs/framework-mends.md).
#
# A mend that no longer applies stops the configure step and names itself,
# unless the framework already carries the change (then it is left out, and
# the configure step says so). So a framework upgrade either builds with
# every mend in place or fails here, never in silence. A file the framework
# moved to another folder is found by its name under modules/ (when exactly
# one file has it) and mended there, with the same care.
#
# Included by cmake/Juce.cmake: qs_prepare_mended_juce(SOURCE DESTINATION).
# Run as a script by the mends' own test:
#   cmake -DJUCE_SOURCE_DIR=... -DQS_MENDED_JUCE_DIR=... [-DQS_JUCE_SERIES=...] -P cmake/MendedJuce.cmake
# and by scripts/mend, which lists the mends (-DQS_MEND_LIST=ON) and applies
# one at a time to a tree that holds the framework with LF line endings:
#   cmake -DQS_MEND_TREE=... -DQS_MEND=NAME [-DQS_JUCE_SERIES=...] -P cmake/MendedJuce.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.22)
endif()
set(qs_mended_juce_module "${CMAKE_CURRENT_LIST_FILE}")
get_filename_component(qs_project_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT QS_JUCE_SERIES)
    set(QS_JUCE_SERIES "${qs_project_root}/patches/juce/series")
endif()

find_program(QS_PATCH_PROGRAM patch)

# The mends in the order they apply: one patch file name a line (quilt's
# convention), "#" starting a comment. The patch files lie beside the list.
function(qs_read_series series out_dir out_mends)
    if(NOT EXISTS "${series}")
        message(FATAL_ERROR "The list of framework mends (${series}) is missing")
    endif()
    get_filename_component(dir "${series}" DIRECTORY)
    file(STRINGS "${series}" lines)
    set(mends "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "#.*$" "" line "${line}")
        string(STRIP "${line}" line)
        if(line STREQUAL "")
            continue()
        endif()
        if(NOT line MATCHES "^([A-Za-z0-9_.-]+)\\.patch$")
            message(FATAL_ERROR "${series}: \"${line}\" is not a patch file name (one NAME.patch a line)")
        endif()
        list(APPEND mends "${CMAKE_MATCH_1}")
    endforeach()
    set(${out_dir} "${dir}" PARENT_SCOPE)
    set(${out_mends} "${mends}" PARENT_SCOPE)
endfunction()

qs_read_series("${QS_JUCE_SERIES}" QS_JUCE_PATCH_DIR QS_JUCE_MENDS)

# A mend's patch file as messages name it: from the project root when it is
# one of the project's.
function(qs_mend_patch_name mend out)
    file(RELATIVE_PATH shown "${qs_project_root}" "${QS_JUCE_PATCH_DIR}/${mend}.patch")
    if(shown MATCHES "^\\.\\./")
        set(shown "${QS_JUCE_PATCH_DIR}/${mend}.patch")
    endif()
    set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# The framework files a patch changes, as its "+++ b/..." lines name them.
function(qs_patched_files patch out)
    file(STRINGS "${patch}" lines REGEX "^\\+\\+\\+ b/")
    list(TRANSFORM lines REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Where ${tree} has a file the mend changes: at the patch's path, or else
# the one file of that name under modules/, where the framework moved it.
# None, or more than one, stops the configure step.
function(qs_locate_mended_file tree mend file out)
    if(EXISTS "${tree}/${file}")
        set(${out} "${file}" PARENT_SCOPE)
        return()
    endif()
    qs_mend_patch_name("${mend}" shown)
    get_filename_component(name "${file}" NAME)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/modules/${name}")
    list(LENGTH found count)
    if(count EQUAL 0)
        message(FATAL_ERROR "The framework mend ${mend} (${shown}) changes ${file}, which ${tree} "
                            "has neither there nor anywhere else under modules/")
    elseif(count GREATER 1)
        list(JOIN found ", " places)
        message(FATAL_ERROR "The framework mend ${mend} (${shown}) changes ${file}, which ${tree} does "
                            "not have there; ${count} files under modules/ have its name (${places}), "
                            "so the patch must say which")
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The files the mend changes in ${tree}, where ${tree} has them.
function(qs_locate_mended_files tree mend out)
    set(patch "${QS_JUCE_PATCH_DIR}/${mend}.patch")
    if(NOT EXISTS "${patch}")
        message(FATAL_ERROR "The framework mend ${mend} has no patch file (${patch})")
    endif()
    qs_patched_files("${patch}" files)
    set(located "")
    foreach(file IN LISTS files)
        qs_locate_mended_file("${tree}" "${mend}" "${file}" where)
        list(APPEND located "${where}")
    endforeach()
    set(${out} "${located}" PARENT_SCOPE)
endfunction()

# The patch to apply: the mend's own, or when a file it changes moved, a
# copy in ${scratch} that names each file where ${tree} has it. Only the
# file names change: the text must still match without fuzz.
function(qs_patch_for_tree tree mend scratch out)
    set(patch "${QS_JUCE_PATCH_DIR}/${mend}.patch")
    qs_patched_files("${patch}" files)
    qs_locate_mended_files("${tree}" "${mend}" located)
    if(files STREQUAL located)
        set(${out} "${patch}" PARENT_SCOPE)
        return()
    endif()
    file(READ "${patch}" text)
    # Whole lines only: the text of a hunk stays as it is.
    string(PREPEND text "\n")
    foreach(file where IN ZIP_LISTS files located)
        if(NOT file STREQUAL where)
            message(STATUS "Framework mend ${mend}: ${file} is at ${where} in this framework")
        endif()
        string(REPLACE "\n--- a/${file}\n" "\n--- a/${where}\n" text "${text}")
        string(REPLACE "\n+++ b/${file}\n" "\n+++ b/${where}\n" text "${text}")
    endforeach()
    string(SUBSTRING "${text}" 1 -1 text)
    file(WRITE "${scratch}/${mend}.patch" "${text}")
    set(${out} "${scratch}/${mend}.patch" PARENT_SCOPE)
endfunction()

# Runs patch on the copy; sets ${out} to TRUE when it would apply (or did).
# No fuzz: a mend whose surroundings changed at all is a mend to look at.
function(qs_run_patch destination patch mode out log)
    execute_process(COMMAND "${QS_PATCH_PROGRAM}" --batch --silent --fuzz=0 --no-backup-if-mismatch
                            -p1 ${mode} -d "${destination}" -i "${patch}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
    set(${log} "${output}" PARENT_SCOPE)
endfunction()

# Applies one mend to ${tree}, or finds the framework already has it. Sets
# ${out} to "applied", "present", or to "fails" with ${log} saying where.
function(qs_apply_mend tree mend scratch out log)
    qs_patch_for_tree("${tree}" "${mend}" "${scratch}" patch)
    qs_run_patch("${tree}" "${patch}" "--forward;--dry-run" applies output)
    if(applies)
        qs_run_patch("${tree}" "${patch}" "--forward" applied output)
        if(NOT applied)
            qs_mend_patch_name("${mend}" shown)
            message(FATAL_ERROR "The framework mend ${mend} (${shown}) failed to apply:\n${output}")
        endif()
        set(${out} applied PARENT_SCOPE)
        return()
    endif()
    qs_run_patch("${tree}" "${patch}" "--reverse;--dry-run" present ignored)
    if(present)
        set(${out} present PARENT_SCOPE)
    else()
        set(${out} fails PARENT_SCOPE)
        set(${log} "${output}" PARENT_SCOPE)
    endif()
endfunction()

function(qs_report_mend mend outcome source log)
    if(outcome STREQUAL "applied")
        message(STATUS "Framework mend applied: ${mend}")
    elseif(outcome STREQUAL "present")
        message(STATUS "Framework mend left out, the framework already has it: ${mend}")
    else()
        qs_mend_patch_name("${mend}" shown)
        message(FATAL_ERROR
            "The framework mend ${mend} (${shown}) does not apply to ${source}, "
            "and the framework does not have its change either. The framework changed where the mend "
            "works: check whether it still has the fault, then update or drop the patch.\n${log}")
    endif()
endfunction()

function(qs_check_patch_program)
    if(NOT QS_PATCH_PROGRAM)
        message(FATAL_ERROR "The framework's mends need GNU patch; run scripts/setup (or install the 'patch' package)")
    endif()
endfunction()

function(qs_prepare_mended_juce source destination)
    if(NOT EXISTS "${source}/CMakeLists.txt" OR NOT IS_DIRECTORY "${source}/modules")
        message(FATAL_ERROR "No JUCE source tree at ${source}; run scripts/setup or set -DJUCE_SOURCE_DIR")
    endif()
    qs_check_patch_program()

    # What the copy is made of: redone only when any of it changes, so a
    # reconfigure does not rebuild the framework.
    file(SHA256 "${qs_mended_juce_module}" recipe)
    file(SHA256 "${QS_JUCE_SERIES}" hash)
    string(APPEND recipe "\nseries=${hash}")
    set(patched_files "")
    foreach(mend IN LISTS QS_JUCE_MENDS)
        qs_locate_mended_files("${source}" "${mend}" files)
        file(SHA256 "${QS_JUCE_PATCH_DIR}/${mend}.patch" hash)
        string(APPEND recipe "\n${mend}=${hash}")
        foreach(file IN LISTS files)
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

    # Patches rewritten for files the framework moved.
    set(scratch "${destination}/.moved-mends")
    foreach(mend IN LISTS QS_JUCE_MENDS)
        qs_apply_mend("${destination}" "${mend}" "${scratch}" outcome log)
        if(outcome STREQUAL "fails")
            file(REMOVE_RECURSE "${destination}")
        endif()
        qs_report_mend("${mend}" "${outcome}" "${source}" "${log}")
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

# One mend on a tree that holds the framework with LF line endings, as
# scripts/mend builds its stack of mends; patches rewritten for moved files
# go to the tree's .git folder, out of the way.
function(qs_apply_mend_to_tree tree mend)
    qs_check_patch_program()
    if(NOT mend IN_LIST QS_JUCE_MENDS)
        message(FATAL_ERROR "${mend} is not a framework mend in ${QS_JUCE_SERIES}")
    endif()
    qs_apply_mend("${tree}" "${mend}" "${tree}/.git/moved-mends" outcome log)
    qs_report_mend("${mend}" "${outcome}" "${tree}" "${log}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(QS_MEND_LIST)
        list(JOIN QS_JUCE_MENDS "\n" names)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${names}")
    elseif(DEFINED QS_MEND)
        qs_apply_mend_to_tree("${QS_MEND_TREE}" "${QS_MEND}")
    else()
        qs_prepare_mended_juce("${JUCE_SOURCE_DIR}" "${QS_MENDED_JUCE_DIR}")
    endif()
endif()
