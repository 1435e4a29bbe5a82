#include "SampleDataStart.h"

#include <cstring>

namespace
{
struct Layout
{
    bool bigEndian;
    const char* dataChunk;
    // Bytes between the data chunk's header and its first sample: AIFF's
    // SSND chunk starts with an offset and a block size.
    bool hasSoundDataOffset;
};

std::optional<Layout> layoutOf (const char* riffType, const char* formType)
{
    const auto is = [] (const char* a, const char* b) { return std::memcmp (a, b, 4) == 0; };
    if ((is (riffType, "RIFF") || is (riffType, "RF64")) && is (formType, "WAVE"))
        return Layout { false, "data", false };
    if (is (riffType, "RIFX") && is (formType, "WAVE"))
        return Layout { true, "data", false };
    if (is (riffType, "FORM") && (is (formType, "AIFF") || is (formType, "AIFC")))
        return Layout { true, "SSND", true };
    return std::nullopt;
}
}

std::optional<juce::int64> findSampleDataStart (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    // The container's type, its size (not needed) and the form's type.
    char header[12];
    if (in.read (header, 12) != 12)
        return std::nullopt;
    const auto layout = layoutOf (header, header + 8);
    if (! layout)
        return std::nullopt;

    const auto fileSize = in.getTotalLength();
    auto position = (juce::int64) 12;
    // Each step moves on by at least a chunk header, so this ends.
    while (position + 8 <= fileSize)
    {
        in.setPosition (position);
        char id[4];
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) (layout->bigEndian ? in.readIntBigEndian() : in.readInt());

        if (std::memcmp (id, layout->dataChunk, 4) == 0)
        {
            if (! layout->hasSoundDataOffset)
                return position + 8;
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            return position + 16 + offset;
        }
        position += 8 + size + (size & 1);
    }
    return std::nullopt;
}
