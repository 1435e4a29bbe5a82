#include "MeasureTool.h"

#include "AudioFormatWriting.h"
#include "AudioInput.h"
#include "ClipLevel.h"
#include "OutputFiles.h"
#include "ResponsePlot.h"
#include "StopSignals.h"
#include "responses/ResponseFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double largestSpeedError = 0.03;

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
LoadedAudio load (const juce::File& file, const std::function<bool()>& isCancelled)
{
    LoadedAudio loaded;
    auto opened = openAudioInput (file, file.getFullPathName());
    if (opened.error)
    {
        loaded.error = opened.error;
        return loaded;
    }
    auto& reader = *opened.input.reader;
    // The rates the resampler and the alignment are tested at.
    if (! ResponseFormat::isSupportedRate (reader.sampleRate))
    {
        loaded.error = fileProblem (file.getFullPathName() + " was recorded at " + juce::String (reader.sampleRate, 0) + " Hz; record at "
                                    + supportedRatesText() + " Hz, at " + juce::String (ResponseFormat::sampleRate) + " Hz to keep the whole response");
        return loaded;
    }
    if (opened.input.frames > std::numeric_limits<int>::max())
    {
        loaded.error = fileProblem (file.getFullPathName() + " is too long to be a recording of the test signal");
        return loaded;
    }
    loaded.rate = reader.sampleRate;
    loaded.metadata = reader.metadataValues;
    const auto frames = (int) opened.input.frames;
    loaded.audio.setSize ((int) reader.numChannels, frames);
    // In parts, so that a stop need not wait for the whole of a long
    // recording (a whole tape pass is gigabytes); stopped, it is left short.
    constexpr int partFrames = 1 << 20;
    for (int done = 0; done < frames && ! (isCancelled && isCancelled()); done += partFrames)
        // What a decoder could not read would be silence where the signal was.
        if (! reader.read (&loaded.audio, done, std::min (partFrames, frames - done), done, true, true))
        {
            loaded.error = fileProblem (file.getFullPathName() + " cannot be decoded to its end; it is damaged, record or convert it again");
            break;
        }
    return loaded;
}

struct ReadSettings
{
    std::optional<SweepSettings> settings;
    std::optional<ToolError> error;
};

// What a sweep file says of its signal, without reading its audio.
ReadSettings readSweepSettings (const juce::File& file)
{
    auto opened = openAudioInput (file, file.getFullPathName());
    if (opened.error)
        return { std::nullopt, opened.error };
    const auto description = SweepSettings::fromDescription (opened.input.reader->metadataValues[juce::WavAudioFormat::riffInfoComment2]);
    if (! description.settings)
        return { std::nullopt, fileProblem (file.getFullPathName() + " " + description.problem) };
    return { description.settings, std::nullopt };
}

std::optional<ToolError> findClipping (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            if (std::abs (audio.getSample (channel, i)) >= clipLevel)
                return fileProblem (name + " is clipped at " + juce::String (i / rate, 3) + " s on channel "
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

std::optional<ToolError> writeSweepFile (const SweepCommand& command, const std::function<bool()>& isCancelled)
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
    juce::WavAudioFormat wav;
    auto writer = createAudioFormatWriter (wav, stream, TestSignal::sampleRate, 2, 32, metadata);
    if (writer == nullptr)
        return fileProblem ("cannot write " + name);

    // Made and written a block at a time, so that a stop need not wait for
    // a long signal (16 sweeps of a minute make 766 MB) to be made whole;
    // the same samples on both sides.
    const TestSignal signal (command.settings);
    const auto sweep = signal.renderSweep();
    const auto marker = signal.renderMarker();
    constexpr int blockFrames = 1 << 16;
    std::vector<float> block ((size_t) blockFrames);
    for (int done = 0; done < signal.length() && ! (isCancelled && isCancelled()); done += blockFrames)
    {
        const auto frames = std::min (blockFrames, signal.length() - done);
        signal.renderInto (block.data(), done, frames, sweep, marker);
        const float* both[] { block.data(), block.data() };
        if (! writer->writeFromFloatArrays (both, 2, frames))
            break;
    }
    writer.reset();
    if (isCancelled && isCancelled())
        return fileProblem ("interrupted; " + name + " was not written");
    return outputs.commit();
}

ExtractResult extractResponseFiles (const ExtractCommand& command, const std::function<bool()>& isCancelled)
{
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto failed = [] (ToolError error)
    {
        ExtractResult result;
        result.error = std::move (error);
        return result;
    };
    const auto interrupted = [&] { return failed (fileProblem ("interrupted; nothing was written")); };

    const auto sent = load (command.sent, isCancelled);
    if (cancelled())
        return interrupted();
    if (sent.error)
        return failed (*sent.error);
    const auto description = SweepSettings::fromDescription (sent.metadata[juce::WavAudioFormat::riffInfoComment2]);
    if (! description.settings)
        return failed (fileProblem (command.sent.getFullPathName() + " " + description.problem));
    const TestSignal signal (*description.settings);

    const auto recorded = load (command.recording, isCancelled);
    if (cancelled())
        return interrupted();
    if (recorded.error)
        return failed (*recorded.error);
    return extractFromRecording (command, signal, { recorded.audio, recorded.rate, command.recording.getFullPathName(), command.sent.getFileName() },
                                 isCancelled);
}

ExtractResult extractFromRecording (const ExtractCommand& command, const TestSignal& signal, const Recording& recorded,
                                    const std::function<bool()>& isCancelled)
{
    ExtractResult result;
    const auto fail = [&] (ToolError error) { result.error = std::move (error); return result; };
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto interrupted = [&] { return fail (fileProblem ("interrupted; nothing was written")); };

    const auto& recording = recorded.audio;
    const auto& name = recorded.name;
    if (recording.getNumChannels() != 2)
        return fail (fileProblem (name + " has " + juce::String (recording.getNumChannels()) + " channel"
                                  + (recording.getNumChannels() == 1 ? "" : "s") + "; record both channels of the recorder (stereo)"));

    const auto recordedSeconds = recording.getNumSamples() / recorded.rate;
    const auto signalSeconds = signal.length() / TestSignal::sampleRate;
    if (recordedSeconds < signalSeconds * (1.0 - largestSpeedError))
        return fail (fileProblem (name + " lasts " + juce::String (recordedSeconds, 2) + " s, shorter than the "
                                  + juce::String (signalSeconds, 2) + " s test signal"));
    if (auto clipped = findClipping (recording, recorded.rate, name))
        return fail (*clipped);
    if (cancelled())
        return interrupted();

    const auto located = SignalAlignment (signal).locate (recording, recorded.rate, isCancelled);
    if (cancelled())
        return interrupted();
    if (! located.alignment)
        return fail (fileProblem (located.problem + " in " + name + "; is it a recording of " + recorded.sentName + "?"));
    const auto& alignment = *located.alignment;
    result.speedError = alignment.speedError;
    // Judged as printed: a machine measured at +3.000 % is within the 3 %.
    if (std::abs (result.speedError) > largestSpeedError + 0.5e-5)
        return fail (fileProblem ("the recorder's speed is off by " + signedPercent (result.speedError)
                                  + ", beyond the 3 % this tool corrects; check the machine"));

    // The level names the files; it is measured before the long part, so a
    // take already there is refused before it too.
    const ResponseExtractor extractor (signal);
    result.tapeLevelDb = extractor.tapeLevelDb (recording, alignment);
    const auto level = command.tapeLevelDb.value_or (result.tapeLevelDb);
    const auto names = ResponseName::forCapture (command.stock, level, command.take);
    if (names.isEmpty())
        return fail (fileProblem ("tape level " + juce::String (level, 2) + " dB cannot be named (0 dB at most); pass --tape-level"));

    // A take is never replaced by accident: its name says which working
    // point and which attempt it is.
    juce::Array<juce::File> targets;
    for (const auto& fileName : names)
        targets.add (command.outputDirectory.getChildFile (fileName));
    for (const auto& target : targets)
        if (target.exists() && ! command.force)
            return fail (fileProblem (target.getFullPathName() + " exists; " + freeTakeAdvice (command, level)));
    if (command.plot != juce::File())
        targets.add (command.plot);

    MadeFolders madeFolders;
    if (! madeFolders.make (command.outputDirectory))
        return fail (fileProblem ("cannot write " + command.outputDirectory.getFullPathName()));

    // Every file is opened before the long part and filled only after it:
    // a place that cannot be written is known before minutes of work, not
    // after them, and a stop in the middle removes the files with the rest.
    OutputFiles outputs;
    std::vector<std::unique_ptr<juce::OutputStream>> streams;
    for (const auto& target : targets)
        streams.push_back (outputs.open (target, target.getFullPathName()));
    if (auto problem = outputs.problem())
        return fail (*problem);

    auto extraction = extractor.extract (recording, alignment, isCancelled);
    if (! extraction)
        return interrupted();
    result.extraction = std::move (*extraction);

    std::vector<juce::MemoryBlock> contents;
    const auto timeStamp = (std::uint32_t) (juce::Time::currentTimeMillis() / 1000);
    auto leftOnBoth = result.extraction.response;
    leftOnBoth.channels[1] = leftOnBoth.channels[0];
    for (int i = 0; i < names.size(); ++i)
        // The second SPR 50 LHL file is the left channel on both sides.
        contents.push_back (responseFileImage (i == 0 ? result.extraction.response : leftOnBoth, timeStamp));
    if (command.plot != juce::File())
    {
        juce::MemoryOutputStream stream (contents.emplace_back(), false);
        if (! juce::PNGImageFormat().writeImageToStream (drawResponsePlot (result.extraction.response, names[0]), stream))
            return fail (fileProblem ("cannot draw " + command.plot.getFullPathName()));
    }
    for (size_t i = 0; i < streams.size(); ++i)
    {
        streams[i]->write (contents[i].getData(), contents[i].getSize());
        streams[i].reset();
    }
    if (cancelled())
        return interrupted();
    if (auto error = outputs.commit())
        return fail (*error);
    result.written = names;
    return result;
}

ExtractResult captureResponseFiles (const CaptureCommand& command, const TakeReport& report, const std::function<bool()>& isCancelled)
{
    const auto failed = [] (ToolError error)
    {
        ExtractResult result;
        result.error = std::move (error);
        return result;
    };

    auto settings = command.settings;
    if (command.recordOnly)
    {
        const auto read = readSweepSettings (command.extract.sent);
        if (! read.settings)
            return failed (*read.error);
        settings = *read.settings;
    }
    const TestSignal signal (settings);

    auto opened = [&]
    {
        // The device's threads, started in there, leave the stop signals
        // to this one.
        const stopsignals::ScopedKeptFromNewThreads keptFromDevice;
        return openCaptureDevice (command, ! command.recordOnly);
    }();
    if (opened.error)
        return failed (*opened.error);
    auto& device = *opened.device;
    report.say ("device: " + device.description());
    // The signal's own words, less the rate of the sweep file it is made
    // as: the device's is the one played.
    const auto signalText = settings.describe().fromFirstOccurrenceOf (": ", false, false).upToLastOccurrenceOf (", rate", false, false)
                          + " (" + juce::String (signal.length() / TestSignal::sampleRate, 2) + " s)";
    if (command.recordOnly)
        report.say ("replay of " + command.extract.sent.getFileName() + ": " + signalText);
    else
        report.say ("playing: " + signalText + ", made at " + juce::String (device.sampleRate(), 0) + " Hz");
    if (! command.recordOnly)
        report.say ("to " + device.outputNames().joinIntoString (", "));
    report.say ("from " + device.inputNames()[0] + " (left), " + device.inputNames()[1] + " (right)");
    if (device.sampleRate() < 88200.0)
        report.say ("note: at " + juce::String (device.sampleRate(), 0) + " Hz the response's top, above "
                    + juce::String (device.sampleRate() / 2000.0 * 0.92, 1) + " kHz, is lost; 96 kHz keeps it");

    // Opened before the take, so a place that cannot be written is known
    // before minutes of sweeps.
    OutputFiles kept;
    auto keptStream = command.keepTake == juce::File() ? nullptr : kept.open (command.keepTake, command.keepTake.getFullPathName());
    if (auto problem = kept.problem())
        return failed (*problem);

    auto take = recordTake (command, signal, device, report, isCancelled);
    opened.device.reset();
    if (take.error)
        return failed (*take.error);
    report.say ("take: " + juce::String (take.audio.getNumSamples() / take.rate, 2) + " s at " + juce::String (take.rate, 0) + " Hz, "
                + (take.xruns == 0 ? juce::String ("no xruns") : juce::String (take.xruns) + " xrun(s), kept (--force)"));

    auto result = extractFromRecording (command.extract, signal,
                                        { take.audio, take.rate, "the take", command.recordOnly ? command.extract.sent.getFileName() : "the test signal" },
                                        isCancelled);
    if (keptStream != nullptr && ! (isCancelled && isCancelled()))
    {
        juce::WavAudioFormat wav;
        auto writer = createAudioFormatWriter (wav, keptStream, take.rate, 2, 32);
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (take.audio, 0, take.audio.getNumSamples()))
            return failed (fileProblem ("cannot write " + command.keepTake.getFullPathName()));
        writer.reset();
        if (auto problem = kept.commit())
            return failed (*problem);
        report.say ("kept the take in " + command.keepTake.getFullPathName());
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
