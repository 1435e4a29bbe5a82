#include "MeasureTool.h"

#include "RenderInput.h"
#include "ResponsePlot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr int fileError = 1;
constexpr double largestSpeedError = 0.03;
// Integer converters top out a hair below 1.0, floating-point ones may go
// past it; either way a sample this close to full scale was clipped.
constexpr float clipLevel = 0.999f;

MeasureError fileProblem (const juce::String& message) { return { message, fileError }; }

struct LoadedAudio
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::StringPairArray metadata;
    std::optional<MeasureError> error;
};

// Opened as the renderer opens its input, so a recording whose header claims
// more than the file holds (a streaming recorder's placeholder, one that
// died) is read as far as it goes instead of as gigabytes of silence.
LoadedAudio load (const juce::File& file)
{
    LoadedAudio loaded;
    auto opened = openRenderInput (file, file.getFullPathName());
    if (opened.error)
    {
        loaded.error = fileProblem (opened.error->message);
        return loaded;
    }
    auto& reader = *opened.input.reader;
    if (opened.input.frames > std::numeric_limits<int>::max())
    {
        loaded.error = fileProblem (file.getFullPathName() + " is too long to be a recording of the test signal");
        return loaded;
    }
    loaded.rate = reader.sampleRate;
    loaded.metadata = reader.metadataValues;
    loaded.audio.setSize ((int) reader.numChannels, (int) opened.input.frames);
    reader.read (&loaded.audio, 0, loaded.audio.getNumSamples(), 0, true, true);
    return loaded;
}

std::optional<MeasureError> findClipping (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            if (std::abs (audio.getSample (channel, i)) >= clipLevel)
                return fileProblem (file.getFullPathName() + " is clipped at " + juce::String (i / rate, 3) + " s on channel "
                                    + juce::String (channel + 1) + "; record at a lower level");
    return std::nullopt;
}

juce::String harmonicText (const std::optional<double>& level) { return level ? juce::String (*level, 1) + " dB" : juce::String ("below noise"); }

juce::String signedPercent (double fraction) { return (fraction >= 0.0 ? "+" : "") + juce::String (fraction * 100.0, 3) + " %"; }
}

std::optional<MeasureError> writeSweepFile (const SweepCommand& command)
{
    const TestSignal signal (command.settings);
    const auto samples = signal.render();
    juce::AudioBuffer<float> stereo (2, (int) samples.size());
    for (int channel = 0; channel < 2; ++channel)
        stereo.copyFrom (channel, 0, samples.data(), (int) samples.size());

    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoComment2, command.settings.describe());

    const juce::TemporaryFile temporary (command.output);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return fileProblem ("cannot write " + command.output.getFullPathName());
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), TestSignal::sampleRate, 2, 32, metadata, 0));
        if (writer == nullptr)
            return fileProblem ("cannot write " + command.output.getFullPathName());
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (stereo, 0, stereo.getNumSamples()))
            return fileProblem ("cannot write " + command.output.getFullPathName());
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return fileProblem ("cannot write " + command.output.getFullPathName());
    return std::nullopt;
}

ExtractResult extractResponseFiles (const ExtractCommand& command)
{
    ExtractResult result;
    const auto fail = [&] (MeasureError error) { result.error = std::move (error); return result; };

    const auto sent = load (command.sent);
    if (sent.error)
        return fail (*sent.error);
    const auto description = SweepSettings::fromDescription (sent.metadata[juce::WavAudioFormat::riffInfoComment2]);
    if (! description.settings)
        return fail (fileProblem (command.sent.getFullPathName() + " " + description.problem));
    const TestSignal signal (*description.settings);

    const auto recorded = load (command.recording);
    if (recorded.error)
        return fail (*recorded.error);
    const auto& recording = recorded.audio;
    const auto name = command.recording.getFullPathName();
    if (recording.getNumChannels() != 2)
        return fail (fileProblem (name + " has " + juce::String (recording.getNumChannels()) + " channel"
                                  + (recording.getNumChannels() == 1 ? "" : "s") + "; record both channels of the recorder (stereo)"));

    const auto recordedSeconds = recording.getNumSamples() / recorded.rate;
    const auto signalSeconds = signal.length() / TestSignal::sampleRate;
    if (recordedSeconds < signalSeconds * (1.0 - largestSpeedError))
        return fail (fileProblem (name + " lasts " + juce::String (recordedSeconds, 2) + " s, shorter than the "
                                  + juce::String (signalSeconds, 2) + " s test signal"));
    if (auto clipped = findClipping (recording, recorded.rate, command.recording))
        return fail (*clipped);

    const auto located = SignalAlignment (signal).locate (recording, recorded.rate);
    if (! located.alignment)
        return fail (fileProblem (located.problem + " in " + name + "; is it a recording of " + command.sent.getFileName() + "?"));
    result.speedError = located.alignment->speedError;
    // Judged as printed: a machine measured at +3.000 % is within the 3 %.
    if (std::abs (result.speedError) > largestSpeedError + 0.5e-5)
        return fail (fileProblem ("the recorder's speed is off by " + signedPercent (result.speedError)
                                  + ", beyond the 3 % this tool corrects; check the machine"));

    result.extraction = ResponseExtractor (signal).extract (recording, *located.alignment);

    const auto level = command.tapeLevelDb.value_or (result.extraction.tapeLevelDb);
    const auto names = ResponseName::forCapture (command.stock, level, command.take);
    if (names.isEmpty())
        return fail (fileProblem ("tape level " + juce::String (level, 2) + " dB cannot be named (0 dB at most); pass --tape-level"));

    if (! command.outputDirectory.isDirectory() && ! command.outputDirectory.createDirectory())
        return fail (fileProblem ("cannot write " + command.outputDirectory.getFullPathName()));

    juce::MemoryBlock plot;
    if (command.plot != juce::File())
    {
        juce::MemoryOutputStream stream (plot, false);
        if (! juce::PNGImageFormat().writeImageToStream (drawResponsePlot (result.extraction.response, names[0]), stream))
            return fail (fileProblem ("cannot draw " + command.plot.getFullPathName()));
    }

    const auto timeStamp = (std::uint32_t) (juce::Time::currentTimeMillis() / 1000);
    auto leftOnBoth = result.extraction.response;
    leftOnBoth.channels[1] = leftOnBoth.channels[0];
    for (int i = 0; i < names.size(); ++i)
    {
        // The second SPR 50 LHL file is the left channel on both sides.
        if (! writeResponseFile (command.outputDirectory.getChildFile (names[i]), i == 0 ? result.extraction.response : leftOnBoth, timeStamp))
        {
            for (const auto& done : result.written)
                command.outputDirectory.getChildFile (done).deleteFile();
            result.written.clear();
            return fail (fileProblem ("cannot write " + command.outputDirectory.getChildFile (names[i]).getFullPathName()));
        }
        result.written.add (names[i]);
    }
    if (! plot.isEmpty() && ! command.plot.replaceWithData (plot.getData(), plot.getSize()))
    {
        for (const auto& done : result.written)
            command.outputDirectory.getChildFile (done).deleteFile();
        result.written.clear();
        return fail (fileProblem ("cannot write " + command.plot.getFullPathName()));
    }
    return result;
}

juce::StringArray describeExtraction (const ExtractResult& result)
{
    juce::StringArray lines;
    const char* sides[] { "left ", "right" };
    for (size_t c = 0; c < 2; ++c)
    {
        const auto& f = result.extraction.figures[c];
        lines.add (juce::String (sides[c]) + ": peak " + juce::String (juce::Decibels::gainToDecibels (f.peak, -200.0f), 2) + " dBFS at frame "
                   + juce::String (f.peakFrame) + ", polarity " + (f.positive ? "+" : "-") + ", energy " + juce::String (f.energyDb, 2)
                   + " dB, speed error " + signedPercent (result.speedError) + ", signal-to-noise " + juce::String (f.signalToNoiseDb, 1)
                   + " dB, harmonics left out: 2nd " + harmonicText (f.harmonicsDb[0]) + ", 3rd " + harmonicText (f.harmonicsDb[1]));
    }
    return lines;
}
