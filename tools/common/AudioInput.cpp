#include "AudioInput.h"

#include "FileCodecs.h"
#include "ContainerScan.h"
#include "responses/ResponseFormat.h"

namespace
{
constexpr int streamBufferBytes = 1 << 18;

// The most frames one byte of a compressed file can carry, with room to
// spare: a FLAC frame of 65535 constant samples costs at least ten bytes,
// a Vorbis packet of at most 4096 new frames at least one, an MP3 frame of
// 1152 at least 72. A header claiming more than its file can hold this way
// (a stream's placeholder, a damaged length) is not believed.
juce::int64 mostFramesPerByte (const juce::String& formatName)
{
    if (formatName.containsIgnoreCase ("flac"))
        return 6554;
    if (formatName.containsIgnoreCase ("ogg"))
        return 4096;
    return 16;
}

struct Capacity
{
    juce::int64 frames;
    // The samples run to the end of the file from a known offset, so the
    // count is exact.
    bool exact;
};

// How many frames the file can really hold: exactly for WAV and AIFF, whose
// samples follow one another uncompressed, and by the bound above for the
// compressed formats.
Capacity framesTheFileCanHold (const juce::File& file, const ContainerScan& scan, const juce::AudioFormatReader& reader)
{
    const auto fileSize = file.getSize();
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);

    if (const auto dataStart = scan.sampleDataStart)
        return { bytesPerFrame > 0 ? juce::jmax ((juce::int64) 0, (fileSize - *dataStart) / bytesPerFrame) : 0, true };

    if (reader.getFormatName().containsIgnoreCase ("wav") || reader.getFormatName().containsIgnoreCase ("aiff"))
        return { bytesPerFrame > 0 ? fileSize / bytesPerFrame : 0, false };

    return { fileSize * mostFramesPerByte (reader.getFormatName()), false };
}
}

OpenedAudioInput openAudioInput (const juce::File& file, const juce::String& name)
{
    OpenedAudioInput result;
    const auto fail = [&] (const juce::String& message)
    {
        result.error = fileProblem (message);
        result.input = {};
        return std::move (result);
    };

    if (! file.existsAsFile())
        return fail ("cannot read " + name + ": no such file");
    if (! file.hasReadAccess())
        return fail ("cannot read " + name + ": permission denied");

    const auto scan = scanContainer (file);
    if (scan.damage.isNotEmpty())
        return fail (name + " is a damaged audio file: " + scan.damage);

    juce::AudioFormatManager formats;
    registerReadableFormats (formats);
    // Read through a large buffer: one block at a time would be a system
    // call per block.
    auto& reader = result.input.reader;
    reader.reset (formats.createReaderFor (
        std::make_unique<juce::BufferedInputStream> (new juce::FileInputStream (file), streamBufferBytes, true)));
    if (reader == nullptr || reader->numChannels < 1 || ! (reader->sampleRate > 0.0))
        return fail (name + " is not an audio file that can be read (WAV, AIFF, FLAC, Ogg Vorbis and MP3 can)");
    if (reader->lengthInSamples < 0)
        return fail (name + " has a negative length");

    // The framework's readers pad whatever the header claims beyond the
    // real data with silence: hours of it for a placeholder size.
    // A streaming writer that cannot seek back may also leave 0 there.
    const auto capacity = framesTheFileCanHold (file, scan, *reader);
    const auto claimed = reader->lengthInSamples;
    result.input.frames = claimed;
    if (claimed > capacity.frames || (claimed == 0 && capacity.exact && capacity.frames > 0))
    {
        result.input.framesClaimedByHeader = claimed;
        result.input.frames = capacity.frames;
        reader->lengthInSamples = capacity.frames;
    }
    return result;
}

juce::String supportedRatesText()
{
    return juce::String (ResponseFormat::lowestSupportedRate) + " to " + juce::String (ResponseFormat::highestSupportedRate);
}
