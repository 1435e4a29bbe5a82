/*
 * Decides how a render is stored and builds the writer for it. chooseOutputFormat takes the
 * container and its default width from the extension, then lets --bits override the width; the
 * resulting OutputFormat feeds both the size estimate and createOutputWriter. A choice that
 * carries an error has no usable format.
 */
#include "OutputFormat.h"

#include "AudioFormatWriting.h"
#include "FileCodecs.h"
#include "WavStreamWriter.h"

namespace
{
constexpr juce::int64 headerAllowance = 4096;
}

// One second of stereo at 96 kHz and 24 bits comes to 96000 * 2 * 3 + 4096 = 580096 bytes. The
// product is taken in 64 bits because frames comes first.
juce::int64 OutputFormat::expectedBytes (juce::int64 frames, int numChannels) const
{
    // FLAC stays below its samples' size except for pure noise, where it
    // is about equal.
    return headerAllowance + frames * numChannels * (bitsPerSample / 8);
}

OutputFormatChoice chooseOutputFormat (const RenderOptions& options)
{
    OutputFormatChoice choice;
    auto& format = choice.format;
    const auto fail = [&] (const juce::String& message)
    {
        choice.error = fileProblem (message);
        return choice;
    };

    // Lower-casing lets "TAKE.WAV" match; standard output has no name to go by.
    const auto extension = options.writesStandardOutput ? juce::String (".wav")
                                                        : options.output.getFileExtension().toLowerCase();
    if (extension == ".wav")
        format = { OutputFormat::Container::wav, 32, true };
    else if (extension == ".flac")
        format = { OutputFormat::Container::flac, 24, false };
    else if (extension == ".aiff" || extension == ".aif")
        format = { OutputFormat::Container::aiff, 24, false };
    else
        return fail ("cannot write " + options.output.getFileName() + ": the output's extension must be .wav, .flac or .aiff");

    if (options.bitsPerSample)
    {
        // The option parser has already limited the width to 16, 24 or 32, so this is the one
        // pairing left to refuse here.
        if (format.container == OutputFormat::Container::flac && *options.bitsPerSample == 32)
            return fail ("cannot write " + options.output.getFileName() + ": FLAC holds 16 or 24 bits");
        format.bitsPerSample = *options.bitsPerSample;
        // Asking for a width means integers, even for WAV: --bits 32 turns the default 32-bit
        // float into 32-bit integer, and the renderer then sends its blocks through the quantiser.
        format.floatingPoint = false;
    }
    return choice;
}

std::unique_ptr<juce::AudioFormatWriter> createOutputWriter (const OutputFormat& format,
                                                             std::unique_ptr<juce::OutputStream> stream,
                                                             double sampleRate, int numChannels, juce::int64 totalFrames)
{
    if (format.container == OutputFormat::Container::wav)
        return std::make_unique<WavStreamWriter> (std::move (stream), sampleRate, numChannels,
                                                  format.bitsPerSample, format.floatingPoint, totalFrames);

    std::unique_ptr<juce::AudioFormat> container;
    if (format.container == OutputFormat::Container::flac)
        container = makeFlacFormat();
    else
        container = std::make_unique<juce::AiffAudioFormat>();

    // FLAC's own default compression level; AIFF has no such options.
    constexpr int flacDefaultLevel = 5;
    // The level is an index into the container's own list, so it is held within it: an empty list
    // gives max(0, -1) = 0.
    const auto quality = juce::jmin (flacDefaultLevel, juce::jmax (0, container->getQualityOptions().size() - 1));
    return createAudioFormatWriter (*container, stream, sampleRate, numChannels, format.bitsPerSample, {}, quality);
}
