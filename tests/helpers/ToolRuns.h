#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

// Driving the command-line tools as a user would, and the audio files they
// read and write.
namespace toolruns
{
struct Run
{
    int exitCode;
    juce::String output;
};

// The tool's exit code and what it printed on stderr (and stdout, when
// asked for).
inline Run runTool (const juce::String& binary, const juce::StringArray& arguments,
                    int streams = juce::ChildProcess::wantStdErr)
{
    juce::StringArray command { binary };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command, streams))
        return { -1, "could not start" };
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return { (int) process.getExitCode(), output };
}

inline void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
}
