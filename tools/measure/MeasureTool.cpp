#include "MeasureTool.h"

#include "AudioInput.h"
#include "OutputFiles.h"
#include "ResponsePlot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double largestSpeedError = 0.03;
// Integer converters top out a hair below 1.0, floating-point ones may go
// past it; either way a sample this close to full scale was clipped.
constexpr float clipLevel = 0.999f;

struct LoadedAudio
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::StringPairArray metadata;
    std::optional<ToolError> error;
};

// Opened as every audio input of the tools is, so a recording whose header
// claims more than the file holds (a streaming recorder's placeholder, one
// that died) is read as far as it goes instead of as gigabytes of silence.
LoadedAudio load (const juce::File& file)
{
    // The rates the resampler and the alignment are tested at.
    constexpr double lowestRate = 8000.0, highestRate = 384000.0;

    LoadedAudio loaded;
    auto opened = openAudioInput (file, file.getFullPathName());
    if (opened.error)
    {
        loaded.error = opened.error;
        return loaded;
    }
    auto& reader = *opened.input.reader;
    if (! (reader.sampleRate >= lowestRate && reader.sampleRate <= highestRate))
    {
        loaded.error = fileProblem (file.getFullPathName() + " was recorded at " + juce::String (reader.sampleRate, 0)
                                    + " Hz; record at 8000 to 384000 Hz, at 96000 Hz to keep the whole response");
        return loaded;
    }
    if (opened.input.frames > std::numeric_limits<int>::max())
    {
        loaded.error = fileProblem (file.getFullPathName() + " is too long to be a recording of the test signal");
        return loaded;
    }
    loaded.rate = reader.sampleRate;
    loaded.metadata = reader.metadataValues;
    loaded.audio.setSize ((int) reader.numChannels, (int) opened.input.frames);
    // What a decoder could not read would be silence where the signal was.
    if (! reader.read (&loaded.audio, 0, loaded.audio.getNumSamples(), 0, true, true))
        loaded.error = fileProblem (file.getFullPathName() + " cannot be decoded to its end; it is damaged, record or convert it again");
    return loaded;
}

std::optional<ToolError> findClipping (const juce::AudioBuffer<float>& audio, double rate, const juce::File& file)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            if (std::abs (audio.getSample (channel, i)) >= clipLevel)
                return fileProblem (file.getFullPathName() + " is clipped at " + juce::String (i / rate, 3) + " s on channel "
                                    + juce::String (channel + 1) + "; record at a lower level");
    return std::nullopt;
}

// What to pass instead of a take number that is taken: the next free one,
// where the names have one.
juce::String freeTakeAdvice (const ExtractCommand& command, double level)
{
    for (auto take = command.take + 1; take <= 99; ++take)
    {
        const auto names = ResponseName::forCapture (command.stock, level, take);
        if (names.isEmpty() || names == ResponseName::forCapture (command.stock, level, command.take))
            break;
        if (std::none_of (names.begin(), names.end(), [&] (const auto& n) { return command.outputDirectory.getChildFile (n).exists(); }))
            return "pass --take " + juce::String (take) + " for a new take, or --force to replace it";
    }
    return "pass --force to replace it, or --out another folder";
}

// The folders made for an output, removed again on the way out when
// nothing was written into them: a failed or stopped run leaves no empty
// folder behind. Declared before the outputs, so their partial files are
// gone by then.
class MadeFolders
{
public:
    ~MadeFolders()
    {
        // Innermost first; rmdir(2) leaves a folder that holds anything.
        for (const auto& folder : made)
            folder.deleteFile();
    }

    // The folder and any it lacks above it; false if it cannot be made.
    bool make (const juce::File& folder)
    {
        for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            made.add (f);
        return folder.isDirectory() || folder.createDirectory();
    }

private:
    juce::Array<juce::File> made;
};

juce::String harmonicText (const std::optional<double>& level) { return level ? juce::String (*level, 1) + " dB" : juce::String ("below noise"); }

juce::String signedPercent (double fraction) { return (fraction >= 0.0 ? "+" : "") + juce::String (fraction * 100.0, 3) + " %"; }
}

std::optional<ToolError> writeSweepFile (const SweepCommand& command)
{
    const auto name = command.output.getFullPathName();
    OutputFiles outputs;
    auto stream = outputs.open (command.output, name);
    if (stream == nullptr)
        return outputs.problem();

    // The writer owns the stream and finishes the file when it is deleted:
    // that last flush and the close count too.
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoComment2, command.settings.describe());
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), TestSignal::sampleRate, 2, 32, metadata, 0));
    if (writer == nullptr)
        return fileProblem ("cannot write " + name);
    stream.release();

    // Made and written a block at a time, so that a long signal (16 sweeps
    // of a minute make 766 MB) is never all in memory; the same samples on
    // both sides.
    const TestSignal signal (command.settings);
    const auto sweep = signal.renderSweep();
    const auto marker = signal.renderMarker();
    constexpr int blockFrames = 1 << 16;
    std::vector<float> block ((size_t) blockFrames);
    for (int done = 0; done < signal.length(); done += blockFrames)
    {
        const auto frames = std::min (blockFrames, signal.length() - done);
        signal.renderInto (block.data(), done, frames, sweep, marker);
        const float* both[] { block.data(), block.data() };
        if (! writer->writeFromFloatArrays (both, 2, frames))
            break;
    }
    writer.reset();
    return outputs.commit();
}

ExtractResult extractResponseFiles (const ExtractCommand& command)
{
    ExtractResult result;
    const auto fail = [&] (ToolError error) { result.error = std::move (error); return result; };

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

    // A take is never replaced by accident: its name says which working
    // point and which attempt it is.
    const auto target = [&] (int i) { return command.outputDirectory.getChildFile (names[i]); };
    for (int i = 0; i < names.size() && ! command.force; ++i)
        if (target (i).exists())
            return fail (fileProblem (target (i).getFullPathName() + " exists; " + freeTakeAdvice (command, level)));

    MadeFolders madeFolders;
    if (! madeFolders.make (command.outputDirectory))
        return fail (fileProblem ("cannot write " + command.outputDirectory.getFullPathName()));

    juce::MemoryBlock plot;
    if (command.plot != juce::File())
    {
        juce::MemoryOutputStream stream (plot, false);
        if (! juce::PNGImageFormat().writeImageToStream (drawResponsePlot (result.extraction.response, names[0]), stream))
            return fail (fileProblem ("cannot draw " + command.plot.getFullPathName()));
    }

    // Everything is written beside its target first; only when all of it
    // is does any of it take its name.
    const auto timeStamp = (std::uint32_t) (juce::Time::currentTimeMillis() / 1000);
    auto leftOnBoth = result.extraction.response;
    leftOnBoth.channels[1] = leftOnBoth.channels[0];
    OutputFiles outputs;
    const auto write = [&] (const juce::File& file, const juce::MemoryBlock& content)
    {
        if (auto stream = outputs.open (file, file.getFullPathName()))
            stream->write (content.getData(), content.getSize());
    };
    for (int i = 0; i < names.size(); ++i)
        // The second SPR 50 LHL file is the left channel on both sides.
        write (target (i), responseFileImage (i == 0 ? result.extraction.response : leftOnBoth, timeStamp));
    if (! plot.isEmpty())
        write (command.plot, plot);
    if (auto error = outputs.commit())
        return fail (*error);
    result.written = names;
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
