#pragma once

// The five parameter ids, shared by the processor, the editor and the tests.
// They are also the keys of the saved state, so they must never change.
namespace ParameterIds
{
    inline constexpr const char* inputGain  = "inputGain";
    inline constexpr const char* outputGain = "outputGain";
    inline constexpr const char* tapeType   = "tapeType";
    inline constexpr const char* mode       = "mode";
    inline constexpr const char* tapeLevel  = "tapeLevel";

    // Saved states carry this version hint; bump it only with a migration.
    inline constexpr int versionHint = 1;
}
