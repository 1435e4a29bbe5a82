#include "AudioFormatWriting.h"
#include "MeasureTool.h"
#include "Resampler.h"
#include "RealSpectrum.h"
#include "VirtualRecorder.h"
#include "helpers/ResponseImageChecks.h"
#include "helpers/ScratchFolder.h"
#include "helpers/ToolRuns.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <iomanip>
#include <iostream>

namespace
{
// Runs the real tool, as a user would.
toolruns::Run runTool (const juce::StringArray& arguments)
{
    return toolruns::runTool (QS_MEASURE_BINARY, arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut);
}

void writeRecording (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    toolruns::writeAudio (file, wav, audio, rate, 32);
}

std::vector<float> sentSignal (const juce::File& sweepFile)
{
    const auto audio = toolruns::readAudio (sweepFile);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

/* Energy of (extracted - gain x known) over the early frames (the body of
   every response) against that of gain x known, per channel, in dB, both
   limited to the band a recording at its rate can hold. Where a response sits within a
   frame depends on the latency, which no measurement knows to a fraction
   of a frame, so the known one is first moved by the one delay, shared by
   both channels, that matches the extracted one best. */
std::array<double, 2> energyErrorDb (const std::array<std::vector<float>, 2>& extracted, const std::array<std::vector<float>, 2>& known,
                                     double gain, double bandHz)
{
    constexpr int compared = ResponseFormat::earlyFrames, size = 16384;
    const RealSpectrum transform (size);
    std::array<std::vector<std::complex<float>>, 2> e, k;
    for (size_t c = 0; c < 2; ++c)
    {
        e[c] = transform.forward (extracted[c].data(), 8192);
        k[c] = transform.forward (known[c].data(), 8192);
        for (size_t bin = 0; bin < e[c].size(); ++bin)
            if ((double) bin * TestSignal::sampleRate / size > bandHz)
                e[c][bin] = k[c][bin] = 0.0f;
    }
    const auto correlationAt = [&] (double delay)
    {
        double sum = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t bin = 0; bin < e[c].size(); ++bin)
                sum += std::real (std::complex<double> (e[c][bin]) * std::conj (std::complex<double> (k[c][bin]))
                                  * std::polar (1.0, 2.0 * M_PI * (double) bin * delay / size));
        return sum;
    };
    auto best = 0.0;
    for (double step = 8.0; step > 1e-4; step /= 4.0)
    {
        auto centre = best;
        for (int i = -4; i <= 4; ++i)
            if (correlationAt (centre + i * step) > correlationAt (best))
                best = centre + i * step;
    }

    std::array<double, 2> errors {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto shifted = k[c];
        for (size_t bin = 0; bin < shifted.size(); ++bin)
            shifted[bin] *= std::polar ((float) gain, (float) (-2.0 * M_PI * (double) bin * best / size));
        const auto expected = transform.inverse (shifted);
        const auto found = transform.inverse (e[c]);
        double difference = 0.0, reference = 0.0;
        for (int i = 0; i < compared; ++i)
        {
            difference += std::pow ((double) found[(size_t) i] - expected[(size_t) i], 2.0);
            reference += std::pow ((double) expected[(size_t) i], 2.0);
        }
        errors[c] = 10.0 * std::log10 (difference / reference);
    }
    return errors;
}

// The known response's gain at the reference tone, both channels together.
double gainAtToneDb (const std::array<std::vector<float>, 2>& known)
{
    double power = 0.0;
    for (const auto& channel : known)
    {
        std::complex<double> sum;
        for (size_t i = 0; i < channel.size(); ++i)
            sum += (double) channel[i] * std::polar (1.0, -2.0 * M_PI * TestSignal::toneHz * (double) i / TestSignal::sampleRate);
        power += std::norm (sum) / 2.0;
    }
    return 10.0 * std::log10 (power);
}

// A sweep file as another program, or an editor, might leave it.
void writeSweepFileDescribedAs (const juce::File& file, const juce::String& description)
{
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoComment2, description);
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    const auto writer = createAudioFormatWriter (wav, stream, TestSignal::sampleRate, 2, 32, metadata);
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> silence (2, 960);
    silence.clear();
    writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
}

juce::MemoryBlock readImage (const juce::File& file)
{
    juce::MemoryBlock image;
    file.loadFileAsData (image);
    return image;
}

class MeasureTool : public testing::Test
{
protected:
    ScratchFolder scratch { "measure" };
};
}

// The kernel the tool undoes the speed error with, against exact values.
TEST (Resampler, ReadsASineAtAnotherSpeedExactly)
{
    constexpr double rate = 96000.0, speed = 1.004;
    for (const auto hz : { 100.0, 5000.0, 20000.0, 38000.0 })
    {
        SCOPED_TRACE (hz);
        std::vector<float> sine (48000);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) std::sin (2.0 * M_PI * hz * (double) i / rate);
        const auto read = Resampler().read (sine.data(), sine.size(), 1000.25, speed, 30000);
        double error = 0.0, reference = 0.0;
        for (size_t n = 0; n < read.size(); ++n)
        {
            const auto exact = std::sin (2.0 * M_PI * hz * (1000.25 + (double) n * speed) / rate);
            error += std::pow (read[n] - exact, 2.0);
            reference += exact * exact;
        }
        EXPECT_LT (10.0 * std::log10 (error / reference), -80.0);
    }
}

namespace
{
struct RecorderCase
{
    const char* name;
    juce::StringArray sweepArguments;
    const char* response;
    double speedError;
    juce::StringArray extractArguments;
    juce::StringArray names; // '*' stands for the measured level
    double recordingRate = 96000.0;
    double startSeconds = 0.5; // where the signal starts in the recording
};

void PrintTo (const RecorderCase& c, std::ostream* stream) { *stream << c.name; }

// Writes the test signal with the tool, records it through the virtual
// recorder and extracts it as `extract` would: the known response, gain,
// speed, harmonics and level must come back.
void expectKnownResponseBack (const ScratchFolder& scratch, const RecorderCase& c)
{
    const auto file = [&] (const juce::String& name) { return scratch.file (name); };
    const auto path = [&] (const juce::String& name) { return scratch.path (name); };
    auto sweepArguments = c.sweepArguments;
    sweepArguments.insert (0, "sweep");
    sweepArguments.add (path ("sweep.wav"));
    ASSERT_EQ (runTool (sweepArguments).exitCode, 0);
    const auto sent = sentSignal (file ("sweep.wav"));

    VirtualRecorder recorder;
    recorder.responseImage = c.response;
    recorder.speedError = c.speedError;
    recorder.recordingRate = c.recordingRate;
    recorder.latencySeconds = c.startSeconds;
    recorder.driveAmplitude = *std::max_element (sent.begin(), sent.end());
    writeRecording (file ("take.wav"), recorder.record (sent), recorder.recordingRate);

    auto extractArguments = c.extractArguments;
    extractArguments.insert (0, "extract");
    extractArguments.addArray ({ path ("take.wav"), "--sent", path ("sweep.wav"), "--out", path ("out") });
    const auto parsed = parseMeasureCommandLine (extractArguments);
    ASSERT_TRUE (parsed.extract.has_value());
    const auto result = extractResponseFiles (*parsed.extract);
    ASSERT_FALSE (result.error.has_value()) << result.error->message;
    ASSERT_FALSE (result.written.isEmpty());

    EXPECT_NEAR (result.speedError, c.speedError, 0.0002);

    const auto image = readImage (file ("out").getChildFile (result.written[0]));
    const auto* bytes = static_cast<const char*> (image.getData());
    responsechecks::expectFourChunkLayout (bytes, image.getSize());
    responsechecks::expectResponseShape (bytes);

    const auto known = recorder.response();
    const std::array<std::vector<float>, 2> extracted { responseimage::channelSamples (bytes, 0), responseimage::channelSamples (bytes, 1) };
    // The band a recording at that rate holds; at 96 kHz, the 36 kHz
    // where the tool itself ends it.
    const auto bandHz = std::min (0.75 * c.recordingRate / 2.0, TestSignal::sampleRate / 2.0);
    const auto errors = energyErrorDb (extracted, known, juce::Decibels::decibelsToGain (recorder.gainDb), bandHz);
    const auto& figures = result.extraction.figures;
    std::cout << std::setprecision (6) << "[ figures  ] " << c.name << ": speed error found " << std::fixed << result.speedError * 100.0 << " %" << std::defaultfloat
              << ", energy error " << errors[0] << " / " << errors[1] << " dB"
              << ", harmonics measured 2nd " << figures[0].harmonicsDb[0].value_or (-999.0) << " / " << figures[1].harmonicsDb[0].value_or (-999.0)
              << " dB, 3rd " << figures[0].harmonicsDb[1].value_or (-999.0) << " / " << figures[1].harmonicsDb[1].value_or (-999.0)
              << " dB, tape level " << result.tapeLevelDb << " dB" << std::endl;
    for (size_t channel = 0; channel < 2; ++channel)
    {
        EXPECT_LT (errors[channel], -40.0) << "channel " << channel + 1;
        // The products were there, where the sweep puts them, and the
        // file still matches: they were left out.
        ASSERT_TRUE (figures[channel].harmonicsDb[0].has_value());
        EXPECT_NEAR (*figures[channel].harmonicsDb[0], 20.0 * std::log10 (recorder.secondHarmonic), 3.0);
        ASSERT_TRUE (figures[channel].harmonicsDb[1].has_value());
        EXPECT_NEAR (*figures[channel].harmonicsDb[1], 20.0 * std::log10 (recorder.thirdHarmonic), 3.0);
    }

    const auto expectedLevel = recorder.gainDb + gainAtToneDb (known);
    EXPECT_NEAR (result.tapeLevelDb, expectedLevel, 0.05);

    ASSERT_EQ (result.written.size(), c.names.size());
    for (int i = 0; i < c.names.size(); ++i)
    {
        EXPECT_TRUE (result.written[i].matchesWildcard (c.names[i], false)) << result.written[i];
        EXPECT_TRUE (file ("out").getChildFile (result.written[i]).existsAsFile());
    }
    if (c.names[0].containsChar ('*'))
    {
        const auto level = result.written[0].fromFirstOccurrenceOf ("_m", false, false).upToFirstOccurrenceOf ("dB", false, false);
        EXPECT_NEAR (-level.replaceCharacter ('p', '.').getDoubleValue(), expectedLevel, 0.06) << "the level in the name";
    }
    else
    {
        // The second SPR 50 file is the first one's left channel on both sides.
        const auto copy = readImage (file ("out").getChildFile (result.written[1]));
        EXPECT_EQ (responseimage::channelSamples (static_cast<const char*> (copy.getData()), 0), extracted[0]);
        EXPECT_EQ (responseimage::channelSamples (static_cast<const char*> (copy.getData()), 1), extracted[0]);
    }

    // The plug-in's engine decodes the file through the framework.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (image, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, (double) ResponseFormat::sampleRate);
    EXPECT_EQ (reader->numChannels, (unsigned int) ResponseFormat::numChannels);
    EXPECT_EQ (reader->lengthInSamples, ResponseFormat::numFrames);

    file ("out").deleteRecursively();
}
}

TEST_F (MeasureTool, VirtualRecorderGivesBackTheKnownResponse)
{
    // The first case is the tool's defaults, the way a user would start.
    // PER 528 takes are named after the working point nearest to their
    // level: -3 dB on the known response's own -11 dB at 1 kHz is nearer
    // to -17.08 dB (the third) than to -10.56 dB.
    const std::vector<RecorderCase> cases {
        { "defaults, PER 528", {}, BinaryData::per528_04_m10p56dB_take05_1000ms_wav, 0.004, { "--take", "7" },
          { "per528_03_m*dB_take07_1000ms.wav" } },
        { "short sweep, SPR 50, slow machine", { "--length", "3", "--repeats", "2", "--level", "-10" },
          BinaryData::spr50_lhl_1000ms_wav, -0.011, { "--stock", "SPR50" }, { "spr50_lhl_1000ms.wav", "spr50_lhl_LtoLR_1000ms.wav" } },
        // Recorded at 48 kHz, the top octave is lost; the rest must survive.
        { "recorded at 48 kHz, fast machine", { "--length", "3", "--repeats", "1" },
          BinaryData::per528_09_m02p46dB_take09_1000ms_wav, 0.025, {}, { "per528_06_m*dB_take01_1000ms.wav" }, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectKnownResponseBack (scratch, c);
    }
}

// The far corners of what the options allow, one test each: the longest
// signal (60 s sweeps, 16 of them, about 1000 s) at either end of the speed
// range, a long signal at a speed between those of the coarse search, and
// a signal that starts 10 minutes into the recording (a whole tape pass
// recorded). The long ones are recorded at 48 kHz, as an interface
// may well be set: half the memory of 96 kHz.
class MeasureToolAtTheLimits : public testing::TestWithParam<RecorderCase>
{
protected:
    ScratchFolder scratch { "measure-limits" };
};

TEST_P (MeasureToolAtTheLimits, VirtualRecorderGivesBackTheKnownResponse)
{
    expectKnownResponseBack (scratch, GetParam());
}

INSTANTIATE_TEST_SUITE_P (
    Extremes, MeasureToolAtTheLimits,
    testing::Values (
        RecorderCase { "longest signal, fast machine", { "--length", "60", "--repeats", "16" },
                       BinaryData::per528_04_m10p56dB_take05_1000ms_wav, 0.03, {}, { "per528_03_m*dB_take01_1000ms.wav" }, 48000.0 },
        RecorderCase { "longest signal, slow machine", { "--length", "60", "--repeats", "16" },
                       BinaryData::spr50_lhl_1000ms_wav, -0.03, { "--stock", "SPR50" },
                       { "spr50_lhl_1000ms.wav", "spr50_lhl_LtoLR_1000ms.wav" }, 48000.0 },
        // Between the speeds of the envelopes' grid, where they put the
        // end of a 200 s signal seconds off.
        RecorderCase { "sixteen default sweeps, +1.73 %", { "--repeats", "16" },
                       BinaryData::per528_07_m04p74dB_take07_1000ms_wav, 0.0173, {}, { "per528_05_m*dB_take01_1000ms.wav" } },
        RecorderCase { "ten minutes in", {}, BinaryData::per528_09_m02p46dB_take09_1000ms_wav, -0.017, {},
                       { "per528_06_m*dB_take01_1000ms.wav" }, 96000.0, 600.0 }),
    [] (const testing::TestParamInfo<RecorderCase>& instance)
    {
        return juce::String (instance.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ").trim().replace ("  ", " ").replaceCharacter (' ', '_').toStdString();
    });

// What `extract` reads back from a sweep file: exactly the numbers `sweep`
// wrote, since the signal is made again from them.
TEST (SweepDescription, ReadsBackExactlyWhatSweepWrote)
{
    for (const auto& settings : { SweepSettings {}, SweepSettings { 2.0, -40.0, 1 }, SweepSettings { 60.0, -3.0, 16 },
                                  // Three decimals would make this sweep 38 frames short.
                                  SweepSettings { 2.0004, -12.3456789, 5 } })
    {
        const auto text = settings.describe();
        SCOPED_TRACE (text);
        const auto read = SweepSettings::fromDescription (text);
        ASSERT_TRUE (read.settings.has_value()) << read.problem;
        EXPECT_EQ (read.settings->sweepSeconds, settings.sweepSeconds);
        EXPECT_EQ (read.settings->levelDb, settings.levelDb);
        EXPECT_EQ (read.settings->repeats, settings.repeats);
    }

    // As the first release wrote it, without the rate.
    const auto older = SweepSettings::fromDescription ("quorvel-sillow-measure test signal: sweep 10.000 s, level -12.000 dBFS, repeats 3");
    ASSERT_TRUE (older.settings.has_value()) << older.problem;
    EXPECT_EQ (older.settings->sweepSeconds, 10.0);
    EXPECT_EQ (older.settings->levelDb, -12.0);
    EXPECT_EQ (older.settings->repeats, 3);
}

// A foreign or edited description: refused with the reason, whatever it
// holds, instead of a signal the tool cannot make (or would run out of
// memory making).
TEST (SweepDescription, RefusesWhatTheToolCannotMake)
{
    struct Case { juce::String text; const char* problem; };
    const juce::String ours = "quorvel-sillow-measure test signal: ";
    const std::vector<Case> cases {
        { ours + "sweep 1.999 s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep 1.999 s is outside 2 to 60" },
        { ours + "sweep 60.5 s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep 60.5 s is outside 2 to 60" },
        { ours + "sweep 0 s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep 0 s is outside 2 to 60" },
        { ours + "sweep -10 s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep -10 s is outside 2 to 60" },
        { ours + "sweep 1e9 s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep 1e9 s is outside 2 to 60" },
        { ours + "sweep 10 s, level -2.9 dBFS, repeats 3, rate 96000 Hz", "level -2.9 dBFS is outside -40 to -3" },
        { ours + "sweep 10 s, level 20 dBFS, repeats 3, rate 96000 Hz", "level 20 dBFS is outside -40 to -3" },
        { ours + "sweep 10 s, level -41 dBFS, repeats 3, rate 96000 Hz", "level -41 dBFS is outside -40 to -3" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 0, rate 96000 Hz", "repeats 0 is outside 1 to 16" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 17, rate 96000 Hz", "repeats 17 is outside 1 to 16" },
        { ours + "sweep 10 s, level -12 dBFS, repeats -3, rate 96000 Hz", "repeats -3 is outside 1 to 16" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 1e12, rate 96000 Hz", "repeats 1e12 is outside 1 to 16" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 2.5, rate 96000 Hz", "repeats '2.5' is not a whole number" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3, rate 48000 Hz", "rate 48000 Hz, not the 96000 Hz it is made at" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3, rate 0 Hz", "rate 0 Hz, not the 96000 Hz it is made at" },
        // Missing fields.
        { ours + "level -12 dBFS, repeats 3, rate 96000 Hz", "no sweep field" },
        { ours + "sweep 10 s, repeats 3, rate 96000 Hz", "no level field" },
        { ours + "sweep 10 s, level -12 dBFS, rate 96000 Hz", "no repeats field" },
        { ours, "no sweep field" },
        // Garbage numbers and words.
        { ours + "sweep ten s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep 'ten' is not a number" },
        { ours + "sweep 10.0.0 s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep '10.0.0' is not a number" },
        { ours + "sweep nan s, level -12 dBFS, repeats 3, rate 96000 Hz", "sweep 'nan' is not a number" },
        { ours + "sweep 10 s, level -inf dBFS, repeats 3, rate 96000 Hz", "level '-inf' is not a number" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3x, rate 96000 Hz", "repeats '3x' is not a whole number" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3, rate fast Hz", "rate 'fast' is not a number" },
        { ours + "sweep 10 ms, level -12 dBFS, repeats 3, rate 96000 Hz", "'sweep 10 ms' is not sweep N s" },
        { ours + "sweep 10, level -12 dBFS, repeats 3, rate 96000 Hz", "'sweep 10' is not sweep N s" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3 times, rate 96000 Hz", "'repeats 3 times' is not repeats N" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3, repeats 4, rate 96000 Hz", "two repeats fields" },
        { ours + "sweep 10 s, level -12 dBFS, repeats 3, markers 4, rate 96000 Hz", "unknown field 'markers 4'" },
        { "sweep 10 s, level -12 dBFS, repeats 3", "is not a test signal written by quorvel-sillow-measure sweep" },
        { {}, "is not a test signal written by quorvel-sillow-measure sweep" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto read = SweepSettings::fromDescription (c.text);
        EXPECT_FALSE (read.settings.has_value());
        EXPECT_TRUE (read.problem.contains (c.problem)) << read.problem;
    }
}

namespace
{
// One short test signal and its recordings, good and spoiled, shared by the
// command-line cases below.
class MeasureCommandLine : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<ScratchFolder> ("measure-cli");
        const auto& dir = scratch->get();
        const SweepCommand sweep { { 2.0, -12.0, 1 }, dir.getChildFile ("sweep.wav") };
        ASSERT_FALSE (writeSweepFile (sweep).has_value());
        const TestSignal signal (sweep.settings);
        const auto sent = signal.render();

        VirtualRecorder recorder;
        recorder.responseImage = BinaryData::spr50_lhl_1000ms_wav;
        recorder.driveAmplitude = signal.amplitude();
        const auto good = recorder.record (sent);
        writeRecording (dir.getChildFile ("good.wav"), good, 96000.0);

        // Silence where a marker was heard.
        const auto withoutMarker = [&] (int marker)
        {
            auto spoiled = good;
            const auto centre = (int) (recorder.latencySeconds * 96000.0 + signal.markerStarts()[(size_t) marker] / (1.0 + recorder.speedError));
            spoiled.clear (centre - 4800, 9600);
            return spoiled;
        };
        writeRecording (dir.getChildFile ("no-start.wav"), withoutMarker (0), 96000.0);
        writeRecording (dir.getChildFile ("no-end.wav"), withoutMarker (2), 96000.0);

        auto clipped = good;
        clipped.setSample (1, 3 * 96000, 1.0f);
        writeRecording (dir.getChildFile ("clipped.wav"), clipped, 96000.0);

        // A recorder that gave nothing back, as a wrong wire does.
        juce::AudioBuffer<float> silent (2, good.getNumSamples());
        silent.clear();
        writeRecording (dir.getChildFile ("silent.wav"), silent, 96000.0);

        juce::AudioBuffer<float> mono (1, good.getNumSamples());
        mono.copyFrom (0, 0, good, 0, 0, good.getNumSamples());
        writeRecording (dir.getChildFile ("mono.wav"), mono, 96000.0);

        // Files the renderer would take, but no recording of the recorder.
        juce::AudioBuffer<float> three (3, good.getNumSamples());
        for (int channel = 0; channel < 3; ++channel)
            three.copyFrom (channel, 0, good, channel % 2, 0, good.getNumSamples());
        writeRecording (dir.getChildFile ("three.wav"), three, 96000.0);
        writeRecording (dir.getChildFile ("slow.wav"), good, 4000.0);

        // An MP3 whose second half is mono: its decoder gives up halfway,
        // and what it did not decode must not pass for silence.
        const auto quoted = [&] (const juce::String& name) { return "'" + dir.getChildFile (name).getFullPathName() + "'"; };
        const auto made = toolruns::runTool ("/bin/sh", { "-c", "sox " + quoted ("good.wav") + " -r 48000 -C -2 " + quoted ("first.mp3")
                                                                + " && sox " + quoted ("good.wav") + " -r 48000 -c 1 -C -2 " + quoted ("second.mp3")
                                                                + " && cat " + quoted ("first.mp3") + " " + quoted ("second.mp3") + " > " + quoted ("changes.mp3") });
        ASSERT_EQ (made.exitCode, 0) << made.output;

        juce::AudioBuffer<float> cut (2, good.getNumSamples() / 2);
        for (int channel = 0; channel < 2; ++channel)
            cut.copyFrom (channel, 0, good, channel, 0, cut.getNumSamples());
        writeRecording (dir.getChildFile ("short.wav"), cut, 96000.0);

        // A recorder that died: its header still claims the whole take, but
        // the file ends halfway. Read as the header claims, the rest was
        // silence and the end marker went missing.
        juce::MemoryBlock whole;
        dir.getChildFile ("good.wav").loadFileAsData (whole);
        dir.getChildFile ("died.wav").replaceWithData (whole.getData(), whole.getSize() / 2);

        recorder.speedError = 0.05;
        writeRecording (dir.getChildFile ("fast.wav"), recorder.record (sent), 96000.0);

        // Sweep files whose description was edited: signals that cannot be
        // made, one of them far too long for any memory.
        writeSweepFileDescribedAs (dir.getChildFile ("edited-repeats.wav"), "quorvel-sillow-measure test signal: sweep 2 s, level -12 dBFS, repeats 100000000");
        writeSweepFileDescribedAs (dir.getChildFile ("edited-length.wav"), "quorvel-sillow-measure test signal: sweep -1 s, level -12 dBFS, repeats 1");
    }

    static void TearDownTestSuite() { scratch.reset(); }

    static juce::String path (const juce::String& name) { return scratch->path (name); }

    // One folder for the suite: its recordings take a while to make.
    static std::unique_ptr<ScratchFolder> scratch;
};

std::unique_ptr<ScratchFolder> MeasureCommandLine::scratch;
}

TEST_F (MeasureCommandLine, ReportsEachChannelAndNamesTheFileItReplaces)
{
    const auto run = runTool ({ "extract", path ("good.wav"), "--sent", path ("sweep.wav"), "--out", path ("out"),
                                "--tape-level", "-10.56", "--take", "5", "--plot", path ("out/plot.png") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const auto* side : { "left : peak ", "right: peak " })
    {
        const auto line = run.output.fromFirstOccurrenceOf (side, true, false).upToFirstOccurrenceOf ("\n", false, false);
        SCOPED_TRACE (line);
        for (const auto* field : { " dBFS at frame 20", ", polarity +, energy -", " dB, speed error +0.4", " %, signal-to-noise ", "harmonics left out: 2nd -3" })
            EXPECT_TRUE (line.contains (field)) << field;
    }
    const auto written = juce::File (path ("out")).getChildFile ("per528_04_m10p56dB_take05_1000ms.wav");
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_TRUE (run.output.contains ("replaces the embedded file of that name"));
    const auto plot = juce::ImageFileFormat::loadFrom (juce::File (path ("out/plot.png")));
    EXPECT_TRUE (plot.isValid());
    EXPECT_GT (plot.getWidth(), plot.getHeight());
    juce::File (path ("out")).deleteRecursively();
}

// A take of the same name is refused, naming the next free take number,
// unless --force; a run that fails leaves the folder as it found it, and
// removes a folder it made.
TEST_F (MeasureCommandLine, ExtractNeverReplacesATakeUnasked)
{
    const auto takes = juce::File (path ("takes"));
    const auto extract = [&] (const juce::String& out, const juce::StringArray& extra)
    {
        juce::StringArray arguments { "extract", path ("good.wav"), "--sent", path ("sweep.wav"), "--out", out, "--tape-level", "-10.56", "--quiet" };
        arguments.addArray (extra);
        return runTool (arguments);
    };
    ASSERT_EQ (extract (takes.getFullPathName(), { "--take", "5" }).exitCode, 0);
    const auto take = takes.getChildFile ("per528_04_m10p56dB_take05_1000ms.wav");
    const auto someoneElses = takes.getChildFile ("per528_04_m10p56dB_take06_1000ms.wav");
    someoneElses.replaceWithText ("an earlier take 6");
    juce::MemoryBlock first;
    ASSERT_TRUE (take.loadFileAsData (first));

    const auto again = extract (takes.getFullPathName(), { "--take", "5" });
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_TRUE (again.output.contains (take.getFullPathName() + " exists; pass --take 7 for a new take, or --force to replace it")) << again.output;
    EXPECT_EQ (again.output.trim().indexOfChar ('\n'), -1) << "one line";
    juce::MemoryBlock afterRefusal;
    take.loadFileAsData (afterRefusal);
    EXPECT_TRUE (afterRefusal == first);

    const auto forced = extract (takes.getFullPathName(), { "--take", "5", "--force" });
    EXPECT_EQ (forced.exitCode, 0) << forced.output;

    // A plot that cannot be written: no take is written, the files already
    // there stay, and a folder the run made is gone again.
    const auto plot = path ("missing/plot.png");
    for (const auto& out : { takes.getFullPathName(), path ("new/takes") })
    {
        SCOPED_TRACE (out);
        const auto failed = extract (out, { "--take", "9", "--plot", plot });
        EXPECT_EQ (failed.exitCode, 1);
        EXPECT_TRUE (failed.output.contains ("cannot write " + plot)) << failed.output;
        EXPECT_FALSE (juce::File (out).getChildFile ("per528_04_m10p56dB_take09_1000ms.wav").exists());
    }
    EXPECT_FALSE (juce::File (path ("new")).exists());
    EXPECT_TRUE (take.existsAsFile());
    EXPECT_EQ (someoneElses.loadFileAsString(), "an earlier take 6");
    takes.deleteRecursively();
}

// A write that fails, at any point up to the close, is never reported as
// success, and what was there before stays. With SIGXFSZ ignored, a write
// past `ulimit -f` (KiB) fails with EFBIG; each limit falls a few KiB short
// of the whole file, so only the last writes fail.
TEST_F (MeasureCommandLine, FailedWritesAreNeverReportedAsSuccess)
{
    const auto folder = juce::File (path ("limited"));
    ASSERT_TRUE (folder.createDirectory());
    const auto existing = folder.getChildFile ("sweep.wav");
    existing.replaceWithText ("keep me");

    struct Case { const char* label; juce::StringArray arguments; juce::File failed; int limitKiB; };
    const Case cases[] {
        // 7,695,648 bytes.
        { "sweep", { "sweep", "--length", "2", "--repeats", "1", existing.getFullPathName() }, existing, 7512 },
        // 768,088 bytes.
        { "extract", { "extract", path ("good.wav"), "--sent", path ("sweep.wav"), "--out", folder.getFullPathName(),
                       "--tape-level", "-10.56", "--quiet" }, folder.getChildFile ("per528_04_m10p56dB_take01_1000ms.wav"), 748 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::String command = "trap '' XFSZ; ulimit -f " + juce::String (c.limitKiB) + "; exec '" + juce::String (QS_MEASURE_BINARY) + "'";
        for (const auto& argument : c.arguments)
            command << " '" << argument << "'";
        const auto run = toolruns::runTool ("/bin/bash", { "-c", command }, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains ("cannot write " + c.failed.getFullPathName())) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
        EXPECT_EQ (existing.loadFileAsString(), "keep me");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "nothing new, no partial file";
    }
    folder.deleteRecursively();
}

// Ctrl-C, a TERM signal or a closed terminal while a command writes: what
// it was making goes, everything that was in the folder stays as it was
// (a take --force would have replaced included), and the tool dies of the
// signal, so that a shell loop stops too. Each signal lands the moment the
// partial file appears, well before the output is complete: the longest
// signal takes about half a second to write, and extraction opens its
// files before the deconvolution that fills them (a quarter of a second
// for this recording). Stopped at once, each case is over quickly.
TEST_F (MeasureCommandLine, StoppedBySignalLeavesNothingBehind)
{
    const auto folder = juce::File (path ("stopped"));
    struct Case { const char* label; std::vector<std::string> arguments; const char* waitedFor; juce::StringArray existing; };
    const auto in = [&] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };
    const std::vector<std::string> extract { "extract", path ("good.wav").toStdString(), "--sent", path ("sweep.wav").toStdString(),
                                             "--out", folder.getFullPathName().toStdString(), "--quiet" };
    const auto extractWith = [&] (std::vector<std::string> extra)
    {
        extra.insert (extra.begin(), extract.begin(), extract.end());
        return extra;
    };
    const Case cases[] {
        { "sweep", { "sweep", "--length", "60", "--repeats", "16", in ("sweep.wav") }, "sweep.wav", { "notes.txt" } },
        // The stereo stock's two files.
        { "extract", extractWith ({ "--stock", "SPR50" }), "spr50_lhl_1000ms.wav", { "notes.txt" } },
        { "extract --plot", extractWith ({ "--tape-level", "-10.56", "--plot", in ("plot.png") }), "plot.png", { "notes.txt" } },
        { "extract --force", extractWith ({ "--stock", "SPR50", "--force" }), "spr50_lhl_LtoLR_1000ms.wav", { "spr50_lhl_LtoLR_1000ms.wav" } },
    };
    for (const auto& c : cases)
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        {
            SCOPED_TRACE (juce::String (c.label) + ", " + juce::String (strsignal (signal)));
            ASSERT_TRUE (folder.createDirectory());
            for (const auto& name : c.existing)
                folder.getChildFile (name).replaceWithText ("keep me");

            const auto run = toolruns::stopWhenPartialFileAppears (QS_MEASURE_BINARY, c.arguments, folder.getChildFile (c.waitedFor), signal);
            EXPECT_TRUE (run.partialSeen) << "no partial file appeared: " << toolruns::describeEnd (run);
            EXPECT_TRUE (WIFSIGNALED (run.status) && WTERMSIG (run.status) == signal) << toolruns::describeEnd (run);
            EXPECT_EQ (toolruns::namesIn (folder), c.existing.joinIntoString (", ").toStdString());
            for (const auto& name : c.existing)
                EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "keep me") << name;
            folder.deleteRecursively();
        }
}

TEST_F (MeasureCommandLine, BadInputExitsWithOneLineAndWritesNothing)
{
    struct Case { juce::StringArray arguments; int exitCode; const char* message; };
    const auto sweep = path ("sweep.wav"), out = path ("out");
    const auto extract = [&] (const juce::String& recording) { return juce::StringArray { "extract", path (recording), "--sent", sweep, "--out", out }; };
    const std::vector<Case> cases {
        // The recordings that cannot give a response.
        { extract ("no-start.wav"), 1, "no first start marker found" },
        { extract ("no-end.wav"), 1, "no end marker found" },
        { extract ("clipped.wav"), 1, "is clipped at 3.000 s on channel 2" },
        { extract ("silent.wav"), 1, "no first start marker found" },
        { extract ("fast.wav"), 1, "speed is off by +5.000 %, beyond the 3 %" },
        { extract ("mono.wav"), 1, "has 1 channel; record both channels" },
        { extract ("three.wav"), 1, "has 3 channels; record both channels of the recorder (stereo)" },
        { extract ("slow.wav"), 1, "was recorded at 4000 Hz; record at 8000 to 384000 Hz" },
        { extract ("changes.mp3"), 1, "changes.mp3 cannot be decoded to its end" },
        { extract ("short.wav"), 1, "shorter than the" },
        { extract ("died.wav"), 1, "shorter than the" },
        { extract ("missing.wav"), 1, "no such file" },
        { { "extract", path ("good.wav"), "--sent", path ("good.wav"), "--out", out }, 1, "is not a test signal written by" },
        { { "extract", path ("good.wav"), "--sent", path ("edited-repeats.wav"), "--out", out }, 1, "repeats 100000000 is outside 1 to 16" },
        { { "extract", path ("good.wav"), "--sent", path ("edited-length.wav"), "--out", out }, 1, "sweep -1 s is outside 2 to 60" },
        // Command lines.
        { {}, 2, "expected the command capture, sweep or extract" },
        { { "measure", path ("good.wav") }, 2, "expected the command capture, sweep or extract" },
        { { "extract", path ("good.wav"), "--out", out }, 2, "extract needs --sent" },
        { { "extract", path ("good.wav"), "--sent", sweep }, 2, "extract needs --out" },
        { { "extract", "--sent", sweep, "--out", out }, 2, "extract expects one RECORDING" },
        { { "extract", path ("good.wav"), "--sent", sweep, "--out", out, "--stock", "reel" }, 2, "is not PER528 or SPR50" },
        { { "extract", path ("good.wav"), "--sent", sweep, "--out", out, "--take", "0" }, 2, "is outside 1 to 99" },
        { { "extract", path ("good.wav"), "--sent", sweep, "--out", out, "--take", "2.5" }, 2, "is not a whole number" },
        { { "extract", path ("good.wav"), "--sent", sweep, "--out", out, "--tape-level", "3" }, 2, "is outside -99 to 0" },
        { { "extract", path ("good.wav"), "--sent", sweep, "--out", out, "--length", "5" }, 2, "unknown option --length for extract" },
        { { "sweep", "--length", "1", path ("out.wav") }, 2, "is outside 2 to 60" },
        { { "sweep", "--level", "0", path ("out.wav") }, 2, "is outside -40 to -3" },
        { { "sweep", "--level", "loud", path ("out.wav") }, 2, "is not a number" },
        { { "sweep", "--repeats", path ("out.wav") }, 2, "is not a whole number" },
        { { "sweep", path ("out.wav"), "--repeats" }, 2, "--repeats needs a value" },
        { { "sweep" }, 2, "sweep expects one output file" },
        // Capture's, all known before any device is opened.
        { { "capture" }, 2, "capture needs --out DIR" },
        { { "capture", "--out", out, path ("take.wav") }, 2, "capture takes no file but --out DIR" },
        { { "capture", "--out", out, "--record-only" }, 2, "capture --record-only needs --sent SWEEPFILE" },
        { { "capture", "--out", out, "--record-only", "--sent", sweep, "--level", "-20" }, 2, "--length, --level and --repeats do not apply" },
        { { "capture", "--out", out, "--record-only", "--sent", sweep, "--play-to", "system:playback_1" }, 2, "--play-to does not apply" },
        { { "capture", "--out", out, "--sent", sweep }, 2, "--sent is for capture --record-only" },
        { { "capture", "--out", out, "--system", "OSS" }, 2, "--system: 'OSS' is not JACK or ALSA" },
        { { "capture", "--out", out, "--record-from", "a", "--record-from", "b", "--record-from", "c" }, 2, "--record-from is given 3 times; at most 2" },
        { { "capture", "--out", out, "--wait", "0" }, 2, "--wait: 0 is outside 1 to 3600" },
        { { "capture", "--out", out, "--level", "0" }, 2, "--level: 0 is outside -40 to -3" },
        { { "capture", "--out", out, "--record-only", "--sent", path ("good.wav") }, 1, "is not a test signal written by" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
        EXPECT_FALSE (juce::File (out).exists());
        EXPECT_FALSE (juce::File (path ("out.wav")).exists());
    }

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output.trim(), juce::String ("quorvel-sillow-measure ") + QS_VERSION);
}
