# Locates the JUCE source tree and the system libraries that Debian's JUCE
# expects the project to link.
#
# JUCE_SOURCE_DIR defaults to the tree that scripts/fetch-juce unpacks;
# point it at any JUCE 8 checkout to build against upstream instead:
#   cmake -B build -DJUCE_SOURCE_DIR=path/to/JUCE

set(JUCE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/.cache/juce" CACHE PATH "JUCE 8 source tree")
set(QS_LV2_URI "https://quorvel.example/plugins/sillow" CACHE STRING "LV2 plug-in URI (keep it stable: hosts store it in sessions)")

if(NOT EXISTS "${JUCE_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE source tree at ${JUCE_SOURCE_DIR}; run scripts/setup or set -DJUCE_SOURCE_DIR")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_subdirectory("${JUCE_SOURCE_DIR}" juce EXCLUDE_FROM_ALL)

# Debian strips the bundled zlib, libpng and libjpeg from JUCE, so the modules
# use the system's copies. Upstream JUCE bundles them and needs nothing here.
set(QS_SYSTEM_LIBRARIES "")
if(EXISTS "${JUCE_SOURCE_DIR}/debian")
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    set(QS_SYSTEM_LIBRARIES ZLIB::ZLIB PNG::PNG JPEG::JPEG)
endif()
