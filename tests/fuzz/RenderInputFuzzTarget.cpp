// Feeds arbitrary bytes to the renderer as its input file, as a damaged or
// hostile download would be. Whatever the bytes, opening must end in a reader
// or a refusal, the frames it promises must fit in the file, and reading them
// all, block by block as a render does, must end.

#include "AudioInput.h"
#include "ContainerScan.h"
#include "Renderer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what, long long frames, long long limit)
{
    std::fprintf (stderr, "render input fuzz: %s (%lld frames, limit %lld)\n", what, frames, limit);
    std::abort();
}

// The most frames the file can be taken to hold, worked out from the file
// alone: every uncompressed frame costs its bytes, and no compressed format
// packs more than 6554 frames into one byte.
long long frameLimit (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto size = (long long) file.getSize();
    const auto bytesPerFrame = (long long) reader.numChannels * (reader.bitsPerSample / 8);
    const auto uncompressed = scanContainer (file).sampleDataStart.has_value()
                           || reader.getFormatName().containsIgnoreCase ("wav")
                           || reader.getFormatName().containsIgnoreCase ("aiff");
    if (uncompressed)
        return bytesPerFrame > 0 ? size / bytesPerFrame : 0;
    return size * 6554;
}

struct Harness
{
    void run (const std::uint8_t* data, std::size_t size)
    {
        if (! file.replaceWithData (data, size))
            std::abort();

        auto opened = openAudioInput (file, "input");
        if (opened.error || checkRenderable (*opened.input.reader, "input"))
            return;

        auto& reader = *opened.input.reader;
        const auto frames = (long long) opened.input.frames;
        const auto limit = frameLimit (file, reader);
        if (frames < 0 || frames > limit)
            fail ("promises more frames than the file can hold", frames, limit);
        if (reader.numChannels < 1 || reader.numChannels > 2)
            fail ("accepted a channel count it cannot render", reader.numChannels, 2);

        for (long long position = 0; position < frames; position += blockSize)
        {
            const auto length = (int) std::min ((long long) blockSize, frames - position);
            if (! reader.read (&block, 0, length, position, true, true))
                return;
        }
    }

    static constexpr int blockSize = 4096;
    juce::TemporaryFile temporary;
    juce::File file { temporary.getFile() };
    juce::AudioBuffer<float> block { 2, blockSize };
};
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    harness.run (data, size);
    return 0;
}
