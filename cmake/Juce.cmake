# Locates the JUCE source tree, prepares the copy with the project's mends
# that the build compiles (cmake/MendedJuce.cmake), and the system libraries
# that Debian's JUCE expects the project to link.
#
# JUCE_SOURCE_DIR defaults to the tree that scripts/fetch-juce unpacks;
# point it at another JUCE 8 checkout to build against upstream instead
# (scripts/test --juce does, in a build folder of its own):
#   cmake -B build-juce -DJUCE_SOURCE_DIR=path/to/JUCE

set(qs_default_juce "${CMAKE_CURRENT_SOURCE_DIR}/.cache/juce")
set(JUCE_SOURCE_DIR "${qs_default_juce}" CACHE PATH "JUCE 8 source tree")
set(QS_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-mended")
# The framework's project() records its own source folder under the same
# cache name, the mended copy's; the user's setting is restored from here.
if(JUCE_SOURCE_DIR STREQUAL QS_JUCE_DIR)
    if(DEFINED QS_JUCE_ORIGIN)
        set(JUCE_SOURCE_DIR "${QS_JUCE_ORIGIN}" CACHE PATH "JUCE 8 source tree" FORCE)
    else()
        set(JUCE_SOURCE_DIR "${qs_default_juce}" CACHE PATH "JUCE 8 source tree" FORCE)
    endif()
endif()
set(QS_JUCE_ORIGIN "${JUCE_SOURCE_DIR}" CACHE INTERNAL "The JUCE source tree the mended copy is made from")
set(qs_juce_origin "${JUCE_SOURCE_DIR}")

# The mends and their order; a build without one of them names a copy of
# the list (with the patch files beside it) here.
set(QS_JUCE_SERIES "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce/series" CACHE FILEPATH
    "The list of framework mends to apply, in order")
include(cmake/MendedJuce.cmake)
qs_prepare_mended_juce("${qs_juce_origin}" "${QS_JUCE_DIR}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QS_JUCE_SERIES}")
foreach(mend IN LISTS QS_JUCE_MENDS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QS_JUCE_PATCH_DIR}/${mend}.patch")
endforeach()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# The framework builds its helper tool in a project of its own, which
# refuses a source folder other than the one it was made from: a build
# folder from before the mended copy existed would stop here.
set(qs_juce_tools_cache "${CMAKE_BINARY_DIR}/juce/tools/CMakeCache.txt")
if(EXISTS "${qs_juce_tools_cache}")
    file(STRINGS "${qs_juce_tools_cache}" qs_tools_home REGEX "^CMAKE_HOME_DIRECTORY:")
    if(NOT qs_tools_home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${QS_JUCE_DIR}")
        file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/juce/tools")
    endif()
endif()

add_subdirectory("${QS_JUCE_DIR}" juce EXCLUDE_FROM_ALL)
set(JUCE_SOURCE_DIR "${qs_juce_origin}" CACHE PATH "JUCE 8 source tree" FORCE)

# The framework options every JUCE build of the project shares, the
# plug-in's and the hosting test's own: what the program never uses stays out.
add_library(QuorvelSillowJuceOptions INTERFACE)
target_compile_definitions(QuorvelSillowJuceOptions INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_REPORT_APP_USAGE=0
    JUCE_DISPLAY_SPLASH_SCREEN=0)

# The modules use the system's zlib, libpng and libjpeg. Debian strips the
# bundled copies from JUCE (its juce_core.h fixes these switches at 0); an
# upstream tree is told to leave its own out, so that the build links the
# same libraries whichever tree it is made from, and the Debian package
# embeds none.
if(NOT EXISTS "${JUCE_SOURCE_DIR}/debian")
    target_compile_definitions(QuorvelSillowJuceOptions INTERFACE
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0)
endif()
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
set(QS_SYSTEM_LIBRARIES ZLIB::ZLIB PNG::PNG JPEG::JPEG)
