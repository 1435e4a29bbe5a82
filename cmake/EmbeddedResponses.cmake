# The responses compiled in are the files the program's own table names
# (source/processor/EmbeddedResponses.h), read from it here, so the build
# cannot compile in a list of files other than the one the program refers
# to. Editing the header configures again.
#
# A row this cannot read, a header that names no file, or a file missing
# from the folder stops the configure step and says which.
#
# Included by CMakeLists.txt: qs_embedded_response_files(HEADER FOLDER OUT).
# Run as a script by its own test, printing one path a line:
#   cmake -DQS_RESPONSE_TABLE=... -DQS_RESPONSE_FOLDER=... -P cmake/EmbeddedResponses.cmake

# ${out}: the paths of the files the header names, in its order.
function(qs_embedded_response_files header folder out)
    # Loose first, so a row in a form the strict patterns miss is named
    # rather than left out.
    file(STRINGS "${header}" rows REGEX "^[ \t]*POINT \\(|^#define QS_SPR50_LHL_[A-Z]+ ")
    # A row's line continuation would hide the list's separator after it.
    string(REPLACE "\\" "" rows "${rows}")
    set(files "")
    foreach(row IN LISTS rows)
        if(row MATCHES "^[ \t]*POINT \\(-?[0-9]+\\.[0-9]+f, +([A-Za-z0-9_]+)\\)[ \t]*$")
            set(name "${CMAKE_MATCH_1}")
        elseif(row MATCHES "^#define QS_SPR50_LHL_(CAPTURE|PLAYED) +([A-Za-z0-9_]+)$")
            set(name "${CMAKE_MATCH_2}")
        else()
            message(FATAL_ERROR "${header}: cannot read the row\n  ${row}\n"
                                "A working point is POINT (<level>f, <file name without .wav>), one a line.")
        endif()
        set(file "${folder}/${name}.wav")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "${header} names ${name}.wav, which is not in ${folder}.")
        endif()
        list(APPEND files "${file}")
    endforeach()
    if(NOT files)
        message(FATAL_ERROR "${header} names no response files: the build would embed none.")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    qs_embedded_response_files("${QS_RESPONSE_TABLE}" "${QS_RESPONSE_FOLDER}" files)
    foreach(file IN LISTS files)
        message("${file}")
    endforeach()
endif()
