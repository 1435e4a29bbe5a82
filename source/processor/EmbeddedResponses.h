#pragma once

#include <BinaryData.h>

#include <array>
#include <cstddef>

/* The impulse responses compiled into the program: the one place that
   names them.

   A row names its file by one token, the file name without ".wav", from
   which both the name and the BinaryData image are made (the framework's
   binary-data generator names an image after its file, "." becoming "_").
   The configure step (cmake/EmbeddedResponses.cmake) reads the rows to list
   the files it compiles in, and the generator of the synthesized files
   reads them too, both by pattern: keep each row on its own line, in the
   form below. The processor, the measuring tool and the tests use the
   tables at the end; a test checks the list of levels in the measuring
   guide (docs/measuring.md) against them.

   To move a working point, change its row and put its file into
   resources/impulse_responses: the configure step and the tests name each
   place that still disagrees. */

// PER 528, in order of rising tape level (the processor's search relies on
// it): the level each working point was measured at and its file, whose
// name holds its place and that level again, as the measuring tool writes
// them.
#define QS_PER528_WORKING_POINTS(POINT) \
    POINT (-35.66f, per528_01_m35p66dB_take04_1000ms) \
    POINT (-26.89f, per528_02_m26p89dB_take03_1000ms) \
    POINT (-17.08f, per528_03_m17p08dB_take02_1000ms) \
    POINT (-10.56f, per528_04_m10p56dB_take05_1000ms) \
    POINT (-8.08f,  per528_05_m08p08dB_take01_1000ms) \
    POINT (-5.63f,  per528_06_m05p63dB_take06_1000ms) \
    POINT (-4.74f,  per528_07_m04p74dB_take07_1000ms) \
    POINT (-3.13f,  per528_08_m03p13dB_take08_1000ms) \
    POINT (-2.46f,  per528_09_m02p46dB_take09_1000ms) \
    POINT (-2.25f,  per528_10_m02p25dB_take10_1000ms)

// SPR 50 LHL: the capture as it was made, and its left channel on both
// sides, which is what the plug-in plays. The capture itself is embedded
// but never selected.
#define QS_SPR50_LHL_CAPTURE spr50_lhl_1000ms
#define QS_SPR50_LHL_PLAYED spr50_lhl_LtoLR_1000ms

namespace EmbeddedResponses
{
// An embedded file: its name and its image, referred to, never copied.
struct File
{
    const char* fileName;
    const char* data;
    std::size_t sizeInBytes;
};

// A PER 528 working point: the tape level it was measured at and its file.
struct LevelEntry
{
    float levelDb;
    const char* fileName;
    const char* data;
    std::size_t sizeInBytes;
};

// The name, image and size of a file token; the second step lets a token
// given by one of the names above be replaced before "#" and "##" use it.
#define QS_EMBEDDED_FILE(name) QS_EMBEDDED_FILE_OF (name)
#define QS_EMBEDDED_FILE_OF(name) #name ".wav", BinaryData::name##_wav, (std::size_t) BinaryData::name##_wavSize
#define QS_LEVEL_ENTRY(levelDb, name) LevelEntry { levelDb, QS_EMBEDDED_FILE (name) },
#define QS_FILE_ENTRY(levelDb, name) File { QS_EMBEDDED_FILE (name) },

inline File spr50LhlCapture() { return { QS_EMBEDDED_FILE (QS_SPR50_LHL_CAPTURE) }; }
inline File spr50LhlPlayed() { return { QS_EMBEDDED_FILE (QS_SPR50_LHL_PLAYED) }; }

// The tables are made on first use, not at start-up: the images' addresses
// are set in the binary-data generator's own translation unit, which may
// not have been initialised yet.
inline const auto& per528LevelTable()
{
    static const std::array table { QS_PER528_WORKING_POINTS (QS_LEVEL_ENTRY) };
    return table;
}

// Every embedded file, in the order CMakeLists.txt hands them to the
// binary-data generator.
inline const auto& allFiles()
{
    static const std::array files { QS_PER528_WORKING_POINTS (QS_FILE_ENTRY)
                                    spr50LhlCapture(),
                                    spr50LhlPlayed() };
    return files;
}

#undef QS_EMBEDDED_FILE
#undef QS_EMBEDDED_FILE_OF
#undef QS_LEVEL_ENTRY
#undef QS_FILE_ENTRY
} // namespace EmbeddedResponses
