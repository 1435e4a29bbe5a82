#pragma once

#include <array>

// The five parameters, in host order: everything the processor, the
// renderer and the tests need to know about them. The ids are also the keys
// of the saved state, so they must never change.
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

namespace Parameters
{
    // A float parameter has no choices; a choice parameter ranges over the
    // indices of its choices in steps of one, and its default is an index.
    // The unit is what the value means; the parameters carry no label, so
    // only a format that describes units apart from the value (LV2) shows it.
    struct Definition
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        std::array<const char*, 2> choices;
        const char* unit;

        constexpr bool isChoice() const noexcept { return choices[0] != nullptr; }
    };

    inline constexpr Definition inputGain  { ParameterIds::inputGain,  "Input",      -24.0f, 24.0f, 0.01f, 0.0f,   {}, "dB" };
    inline constexpr Definition outputGain { ParameterIds::outputGain, "Output",     -24.0f, 24.0f, 0.01f, 0.0f,   {}, "dB" };
    inline constexpr Definition tapeType   { ParameterIds::tapeType,   "Tape",       0.0f,   1.0f,  1.0f,  0.0f,   { "PER 528", "SPR 50 LHL" }, nullptr };
    inline constexpr Definition mode       { ParameterIds::mode,       "Mode",       0.0f,   1.0f,  1.0f,  1.0f,   { "RAW", "COMP" }, nullptr };
    inline constexpr Definition tapeLevel  { ParameterIds::tapeLevel,  "Tape Level", -36.0f, 0.0f,  0.1f,  -12.0f, {}, "dB" };

    inline constexpr std::array<const Definition*, 5> hostOrder { &inputGain, &outputGain, &tapeType, &mode, &tapeLevel };

    // Choice parameters arrive as their index, 0.0 or 1.0; each is read on
    // one side of 0.5.
    constexpr bool isPer528 (float tapeTypeValue) noexcept { return tapeTypeValue < 0.5f; }
    constexpr bool isCompMode (float modeValue) noexcept { return modeValue >= 0.5f; }
}
