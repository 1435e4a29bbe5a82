#include "ContainerScan.h"

#include <cstring>

namespace
{
struct Layout
{
    bool bigEndian;
    bool isAiff;
    const char* dataChunk;
    // Bytes between the data chunk's header and its first sample: AIFF's
    // SSND chunk starts with an offset and a block size.
    bool hasSoundDataOffset;
};

std::optional<Layout> layoutOf (const char* riffType, const char* formType)
{
    const auto is = [] (const char* a, const char* b) { return std::memcmp (a, b, 4) == 0; };
    if ((is (riffType, "RIFF") || is (riffType, "RF64")) && is (formType, "WAVE"))
        return Layout { false, false, "data", false };
    if (is (riffType, "RIFX") && is (formType, "WAVE"))
        return Layout { true, false, "data", false };
    if (is (riffType, "FORM") && (is (formType, "AIFF") || is (formType, "AIFC")))
        return Layout { true, true, "SSND", true };
    return std::nullopt;
}

// The least an AIFF marker (id, position, a padded one-byte name) or
// comment (time stamp, marker, text length) can take.
constexpr juce::int64 smallestMarkerOrComment = 8;
}

ContainerScan scanContainer (const juce::File& file)
{
    ContainerScan scan;
    auto fileStream = std::make_unique<juce::FileInputStream> (file);
    if (! fileStream->openedOk())
        return scan;
    // Buffered: a file of many small chunks costs no system call per chunk.
    juce::BufferedInputStream in (fileStream.release(), 1 << 16, true);

    // The container's type, its size (not needed) and the form's type.
    char header[12];
    if (in.read (header, 12) != 12)
        return scan;
    const auto layout = layoutOf (header, header + 8);
    if (! layout)
        return scan;

    const auto fileSize = in.getTotalLength();
    auto position = (juce::int64) 12;
    // Each step moves on by at least a chunk header, so this ends. An AIFF
    // file is walked to its end, as its reader does.
    while (position + 8 <= fileSize)
    {
        in.setPosition (position);
        char id[4];
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) (layout->bigEndian ? in.readIntBigEndian() : in.readInt());

        if (std::memcmp (id, layout->dataChunk, 4) == 0 && ! scan.sampleDataStart)
            scan.sampleDataStart = layout->hasSoundDataOffset ? position + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian()
                                                              : position + 8;

        if (layout->isAiff && (std::memcmp (id, "MARK", 4) == 0 || std::memcmp (id, "COMT", 4) == 0))
        {
            // The room the chunk really has: it may claim more than the file.
            const auto room = juce::jmin (size, fileSize - position - 8);
            const auto count = (juce::int64) (juce::uint16) in.readShortBigEndian();
            if (2 + count * smallestMarkerOrComment > room)
            {
                scan.damage = "its " + juce::String (id, 4) + " chunk claims " + juce::String (count)
                            + " entries but has room for " + juce::String (juce::jmax ((juce::int64) 0, (room - 2) / smallestMarkerOrComment));
                return scan;
            }
        }

        // A chunk before the samples that claims more than the file holds
        // is damage, not a stream's placeholder: the framework's WAV reader
        // allocates what a smpl chunk claims, gigabytes for a few bytes.
        const auto isSampleData = std::memcmp (id, layout->dataChunk, 4) == 0;
        if (! isSampleData && ! scan.sampleDataStart && position + 8 + size > fileSize)
        {
            scan.damage = "its " + juce::String (id, 4).trimEnd() + " chunk claims " + juce::String (size) + " bytes but the file ends "
                        + juce::String (juce::jmax ((juce::int64) 0, fileSize - position - 8)) + " bytes after its start";
            return scan;
        }

        // Only AIFF's later chunks need checking. A data chunk claiming more
        // than the file holds, or nothing (a streaming writer's
        // placeholders), runs to the end of the file: nothing after it is a
        // chunk.
        if (isSampleData && (! layout->isAiff || size == 0 || position + 8 + size > fileSize))
            break;
        position += 8 + size + (size & 1);
    }
    return scan;
}
