#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// What the rendered audio is written as, chosen by the output's extension
// ("-", standard output, is a WAV stream) and --bits.
struct OutputFormat
{
    enum class Container { wav, flac, aiff };

    Container container = Container::wav;
    int bitsPerSample = 32;
    bool floatingPoint = true;

    // The bytes a render of this many frames takes, at most.
    juce::int64 expectedBytes (juce::int64 frames, int numChannels) const;
};

struct OutputFormatChoice
{
    OutputFormat format;
    std::optional<ToolError> error;
};

OutputFormatChoice chooseOutputFormat (const RenderOptions& options);

// A writer that needs no seeking back (so it can write to a pipe) for WAV,
// the framework's writers for FLAC and AIFF. totalFrames is the length the
// WAV header announces. Takes ownership of the stream, also on failure.
std::unique_ptr<juce::AudioFormatWriter> createOutputWriter (const OutputFormat& format,
                                                             std::unique_ptr<juce::OutputStream> stream,
                                                             double sampleRate, int numChannels,
                                                             juce::int64 totalFrames);
