# Locates the JUCE source tree and the system libraries that Debian's JUCE
# expects the project to link.
#
# JUCE_SOURCE_DIR defaults to the tree that scripts/fetch-juce unpacks;
# point it at any JUCE 8 checkout to build against upstream instead:
#   cmake -B build -DJUCE_SOURCE_DIR=path/to/JUCE

set(JUCE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/.cache/juce" CACHE PATH "JUCE 8 source tree")

if(NOT EXISTS "${JUCE_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE source tree at ${JUCE_SOURCE_DIR}; run scripts/setup or set -DJUCE_SOURCE_DIR")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_subdirectory("${JUCE_SOURCE_DIR}" juce EXCLUDE_FROM_ALL)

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

# Debian strips the bundled zlib, libpng and libjpeg from JUCE, so the modules
# use the system's copies. Upstream JUCE bundles them and needs nothing here.
set(QS_SYSTEM_LIBRARIES "")
if(EXISTS "${JUCE_SOURCE_DIR}/debian")
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    set(QS_SYSTEM_LIBRARIES ZLIB::ZLIB PNG::PNG JPEG::JPEG)
endif()
