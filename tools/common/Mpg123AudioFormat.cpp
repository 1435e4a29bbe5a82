#include "Mpg123AudioFormat.h"

#include <mpg123.h>

#include <cstring>
#include <vector>

namespace
{
// The decoder reads the framework's stream through these.
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    return (mpg123_ssize_t) static_cast<juce::InputStream*> (handle)->read (buffer, bytes);
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);
    auto target = (juce::int64) offset;
    if (whence == SEEK_CUR)
        target += stream.getPosition();
    else if (whence == SEEK_END)
    {
        const auto length = stream.getTotalLength();
        if (length < 0)
            return -1;
        target += length;
    }
    if (target < 0 || ! stream.setPosition (target))
        return -1;
    return (off_t) stream.getPosition();
}

class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "MP3 file")
    {
        handle = mpg123_new (nullptr, nullptr);
        if (handle == nullptr)
            return;

        // Float samples at the file's own rate and channels; gapless, so the
        // encoder's delay and padding go; and nothing printed on stderr.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET, 0.0);
        mpg123_format_none (handle);
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);
        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, input) != MPG123_OK)
            return;

        // A full pass over the frame headers (no decoding) gives the exact
        // length; the header's own count may be missing or wrong.
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_scan (handle) != MPG123_OK || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2 || rate <= 0)
            return;
        const auto length = mpg123_length (handle);
        if (length < 0)
            return;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) length;
        opened = true;
    }

    ~Mpg123Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    bool isOpen() const { return opened; }

    // Leaves the stream to the caller, who keeps it when opening fails.
    void releaseStream() { input = nullptr; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const auto requested = numSamples;
        // Past the end there is nothing to decode, and nothing wrong.
        auto ok = true;
        if (startSampleInFile >= lengthInSamples)
            numSamples = 0;
        else if (startSampleInFile != nextFrame)
        {
            const auto reached = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
            held = used = 0;
            nextFrame = reached < 0 ? -1 : (juce::int64) reached;
            ok = reached == (off_t) startSampleInFile;
        }

        const auto channels = (int) numChannels;
        auto done = 0;
        while (ok && done < numSamples)
        {
            if (used == held && ! decodeMore())
                break;
            const auto count = juce::jmin (numSamples - done, (int) (held - used));
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* dest = destChannels[ch])
                {
                    auto* out = reinterpret_cast<float*> (dest) + startOffsetInDestBuffer + done;
                    const auto* in = decoded.data() + used * (size_t) channels + (size_t) juce::jmin (ch, channels - 1);
                    for (int i = 0; i < count; ++i)
                        out[i] = in[(size_t) i * (size_t) channels];
                }
            used += (size_t) count;
            done += count;
            nextFrame += count;
        }

        // Past the end, or after a failure: silence, as the other readers give.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (auto* dest = destChannels[ch])
                std::memset (dest + startOffsetInDestBuffer + done, 0, sizeof (int) * (size_t) (requested - done));
        return ok && ! failed;
    }

private:
    // Refills the buffer; false at the end of the stream or on an error.
    bool decodeMore()
    {
        constexpr size_t framesPerRead = 4096;
        decoded.resize (framesPerRead * numChannels);
        held = used = 0;
        // A decoder that keeps answering with nothing is stopped rather than
        // asked forever.
        for (int emptyReads = 0; ! failed && emptyReads < 1000; ++emptyReads)
        {
            size_t bytes = 0;
            const auto status = mpg123_read (handle, decoded.data(), decoded.size() * sizeof (float), &bytes);
            held = bytes / (sizeof (float) * numChannels);
            if (status == MPG123_NEW_FORMAT)
            {
                // A stream whose layout changes on the way is not one file's audio.
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat (handle, &rate, &channels, &encoding);
                failed = (double) rate != sampleRate || channels != (int) numChannels;
                continue;
            }
            if (held > 0)
                return true;
            if (status == MPG123_DONE)
                return false;
            if (status != MPG123_OK)
                failed = true;
        }
        failed = true;
        return false;
    }

    mpg123_handle* handle = nullptr;
    bool opened = false, failed = false;
    juce::int64 nextFrame = 0;
    std::vector<float> decoded;
    size_t held = 0, used = 0;
};
}

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat ("MP3 file", ".mp3") {}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<Mpg123Reader> (stream);
    if (reader->isOpen())
        return reader.release();
    if (! deleteStreamIfOpeningFails)
        reader->releaseStream();
    return nullptr;
}
