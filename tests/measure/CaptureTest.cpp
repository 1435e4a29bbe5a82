// The parts of `capture` that need no audio device: finding and judging
// the reference tone as it comes back, and the audio side of a take driven
// by hand, callback by callback. The take on real devices is
// measure.capture_on_jack and measure.capture_on_alsa.

#include "LevelCheck.h"
#include "TakePlayer.h"
#include "TestSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

namespace
{
struct ToneCase
{
    const char* name;
    double rate;
    double toneHz, toneDb; // a tone starting at toneSeconds, for 2 s
    double toneSeconds;
    double noiseDb; // white, RMS; -300 for none
    bool found;
};

void PrintTo (const ToneCase& c, std::ostream* stream) { *stream << c.name; }

// What an input gives: the noise throughout, the tone faded in over 10 ms
// as the test signal's is, fed in blocks as a device hands them over.
ToneFinder listen (const ToneCase& c)
{
    const auto frames = (int) (c.rate * (c.toneSeconds + 3.0));
    std::vector<float> input ((size_t) frames);
    std::mt19937 generator (7);
    std::normal_distribution<float> noise (0.0f, (float) juce::Decibels::decibelsToGain (c.noiseDb, -300.0));
    const auto amplitude = juce::Decibels::decibelsToGain (c.toneDb);
    const auto start = (int) (c.toneSeconds * c.rate), length = (int) (2.0 * c.rate);
    for (int i = 0; i < frames; ++i)
    {
        auto sample = (double) noise (generator);
        if (i >= start && i < start + length)
        {
            const auto t = (i - start) / c.rate;
            sample += amplitude * std::min (1.0, t / 0.01) * std::sin (2.0 * M_PI * c.toneHz * t);
        }
        input[(size_t) i] = (float) sample;
    }
    ToneFinder finder (c.rate);
    for (int done = 0; done < frames; done += 512)
        finder.follow (input.data() + done, std::min (512, frames - done));
    return finder;
}
}

class ToneFinding : public testing::TestWithParam<ToneCase>
{
};

// The tone is found at its level, wherever and however it comes back; what
// is not the tone never passes for it.
TEST_P (ToneFinding, FindsTheToneAndNothingElse)
{
    const auto& c = GetParam();
    const auto finder = listen (c);
    ASSERT_EQ (finder.reading().has_value(), c.found);
    if (! c.found)
        return;
    const auto& reading = *finder.reading();
    EXPECT_NEAR (reading.toneDb, c.toneDb, 0.1);
    EXPECT_NEAR (reading.peakDb, c.toneDb, 0.5);
    EXPECT_GE (reading.peakDb, reading.toneDb - 0.01);
    EXPECT_NEAR ((double) finder.toneStartFrame() / c.rate, c.toneSeconds, 0.1);
    if (c.toneSeconds >= 0.5 && c.noiseDb > -300.0)
    {
        ASSERT_TRUE (reading.noiseDb.has_value());
        EXPECT_NEAR (*reading.noiseDb, c.noiseDb, 1.0);
    }
    if (c.toneSeconds < 0.2)
    {
        EXPECT_FALSE (reading.noiseDb.has_value()) << "no noise was heard before the tone";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Inputs, ToneFinding,
    testing::Values (ToneCase { "tone after hiss", 96000.0, 1000.0, -12.0, 0.5, -80.0, true },
                     ToneCase { "replay 3 percent slow", 48000.0, 970.0, -20.0, 1.0, -70.0, true },
                     ToneCase { "replay 3 percent fast", 44100.0, 1030.0, -20.0, 0.7, -70.0, true },
                     ToneCase { "digital silence before", 96000.0, 1000.0, -30.0, 0.5, -300.0, true },
                     ToneCase { "tone from the first frame", 48000.0, 1000.0, -12.0, 0.0, -90.0, true },
                     ToneCase { "hiss alone", 48000.0, 1000.0, -300.0, 0.5, -30.0, false },
                     ToneCase { "hum", 48000.0, 50.0, -10.0, 0.5, -80.0, false },
                     ToneCase { "an octave off", 48000.0, 2000.0, -12.0, 0.5, -80.0, false },
                     ToneCase { "tone under the hiss", 48000.0, 1000.0, -60.0, 0.5, -50.0, false },
                     ToneCase { "nothing at all", 48000.0, 1000.0, -300.0, 0.5, -300.0, false }),
    [] (const testing::TestParamInfo<ToneCase>& instance) { return juce::String (instance.param.name).replaceCharacter (' ', '_').toStdString(); });

TEST (LevelJudgement, RefusesAToneTooCloseToTheNoise)
{
    struct Case
    {
        const char* name;
        ToneReading left, right;
        const char* problem; // nullptr: none
    };
    const juce::StringArray inputs { "rec:left", "rec:right" };
    const Case cases[] {
        { "well above the noise", { -12.0, -11.9, -80.0 }, { -13.0, -12.9, -81.0 }, nullptr },
        { "just enough", { -40.0, -39.9, -70.0 }, { -40.0, -39.9, -70.0 }, nullptr },
        { "no noise heard before it", { -60.0, -59.9, std::nullopt }, { -60.0, -59.9, std::nullopt }, nullptr },
        { "too low on the right", { -12.0, -11.9, -80.0 }, { -40.0, -39.9, -65.0 },
          "comes back on rec:right at -40.0 dBFS, only 25.0 dB above the noise (-65.0 dBFS); the response needs 30" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto problem = levelProblem ({ c.left, c.right }, inputs);
        ASSERT_EQ (problem.has_value(), c.problem != nullptr) << problem.value_or ("");
        if (c.problem != nullptr)
        {
            EXPECT_TRUE (problem->contains (c.problem)) << *problem;
        }
    }
}

namespace
{
constexpr double takeRate = 44100.0;
constexpr int blockFrames = 256;

// A device driven by hand: two inputs that count up differently, so that a
// swapped or shifted channel shows, and two outputs.
struct HandDevice
{
    std::array<std::vector<float>, 2> in { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    std::array<std::vector<float>, 2> out { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    std::vector<float> played;
    int frame = 0;

    void run (TakePlayer& player, int numInputs = 2)
    {
        for (int i = 0; i < blockFrames; ++i)
        {
            in[0][(size_t) i] = (float) (frame + i) * 1e-6f;
            in[1][(size_t) i] = -(float) (frame + i) * 1e-6f;
        }
        const float* inputs[] { in[0].data(), in[1].data() };
        float* outputs[] { out[0].data(), out[1].data() };
        player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, 2, blockFrames, {});
        EXPECT_EQ (out[0], out[1]) << "the same signal on every output";
        played.insert (played.end(), out[0].begin(), out[0].end());
        frame += blockFrames;
    }
};

bool isSilence (float sample) { return juce::exactlyEqual (sample, 0.0f); }

const TestSignal shortTest ({ 2.0, -6.0, 1 });
const auto level = (float) shortTest.amplitude();

std::vector<float> shortSignal() { return shortTest.renderAt (takeRate); }
}

// Before it is armed nothing plays and nothing is recorded; once armed,
// the signal plays sample for sample while the inputs are recorded in
// step, left and right from the slots given.
TEST (TakePlayer, PlaysAndRecordsInStepOnceArmed)
{
    const auto signal = shortSignal();
    TakePlayer player (signal, level, takeRate, 100000, { 1, 0 });
    HandDevice device;
    device.run (player);
    EXPECT_EQ (player.framesRecorded(), 0);
    EXPECT_TRUE (std::all_of (device.played.begin(), device.played.end(), isSilence));

    player.arm();
    const auto armedAt = device.frame;
    for (int block = 0; block < 200; ++block)
        device.run (player);
    const auto frames = 200 * blockFrames;
    ASSERT_EQ (player.framesRecorded(), frames);
    EXPECT_EQ (player.framesPlayed(), frames);
    EXPECT_EQ (std::vector<float> (device.played.begin() + armedAt, device.played.end()),
               std::vector<float> (signal.begin(), signal.begin() + frames));
    const auto& take = player.recording();
    for (const auto i : { 0, 1, frames - 1 })
    {
        EXPECT_EQ (take.getSample (0, i), -(float) (armedAt + i) * 1e-6f) << "left is the second input";
        EXPECT_EQ (take.getSample (1, i), (float) (armedAt + i) * 1e-6f) << "right is the first";
    }
    EXPECT_EQ (player.callbacks(), 201u);
    EXPECT_FALSE (player.lostChannels());
}

// A stop in the middle of a sweep fades the signal out within 10 ms, never
// above the signal's own peak, then plays silence; the recording goes on.
// Nothing it plays, at any rate, is louder than the level chosen.
TEST (TakePlayer, FadesOutAtOnceAndNeverPlaysLouderThanTheLevel)
{
    const auto& test = shortTest;
    const auto signal = shortSignal();
    TakePlayer player (signal, level, takeRate, 1000000, { 0, 1 });
    player.arm();
    HandDevice device;
    const auto sweepMiddle = (int) ((test.sweepStart (0) + test.sweepLength() / 2) * takeRate / TestSignal::sampleRate);
    while (device.frame < sweepMiddle)
        device.run (player);
    EXPECT_FALSE (player.isSilent());
    player.fadeOut();
    const auto fadeFrom = device.frame;
    for (int block = 0; block < 20; ++block)
        device.run (player);

    const auto fadeFrames = (int) std::lround (0.01 * takeRate);
    for (int i = 0; i < fadeFrames; ++i)
        EXPECT_LE (std::abs (device.played[(size_t) (fadeFrom + i)]), std::abs (signal[(size_t) (fadeFrom + i)])) << i;
    EXPECT_GT (std::abs (device.played[(size_t) fadeFrom]), 0.0f) << "the fade starts from the signal, not from silence";
    EXPECT_TRUE (std::all_of (device.played.begin() + fadeFrom + fadeFrames, device.played.end(), isSilence));
    EXPECT_TRUE (player.isSilent());
    EXPECT_EQ (player.framesRecorded(), device.frame);

    const auto peak = [] (const std::vector<float>& samples)
    {
        return std::accumulate (samples.begin(), samples.end(), 0.0f, [] (float p, float s) { return std::max (p, std::abs (s)); });
    };
    EXPECT_LE (peak (device.played), level);
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 192000.0 })
    {
        const auto atRate = test.renderAt (rate);
        EXPECT_LE (peak (atRate), level * 1.001f) << rate;
        EXPECT_NEAR ((double) atRate.size(), test.length() * rate / TestSignal::sampleRate, 1.0) << rate;
    }
}

// A device that hands over fewer inputs than the take's, or stops, once
// the take runs, has lost a connection: the player records nothing more
// and plays silence. The take never outgrows its buffer.
TEST (TakePlayer, NoticesLostChannelsAndStopsAtItsEnd)
{
    {
        TakePlayer player (shortSignal(), level, takeRate, 100000, { 0, 1 });
        player.arm();
        HandDevice device;
        device.run (player);
        device.run (player, 1);
        EXPECT_TRUE (player.lostChannels());
        EXPECT_EQ (player.framesRecorded(), blockFrames);
        EXPECT_TRUE (std::all_of (device.out[0].begin(), device.out[0].end(), isSilence));
    }
    {
        TakePlayer player ({}, 0.0f, takeRate, 100000, { 0, 1 });
        player.audioDeviceStopped();
        EXPECT_FALSE (player.lostChannels()) << "stopped before the take: the connections coming up";
        player.arm();
        player.audioDeviceStopped();
        EXPECT_TRUE (player.lostChannels());
    }
    {
        TakePlayer player ({}, 0.0f, takeRate, 1000, { 0, 1 });
        EXPECT_TRUE (player.isSilent()) << "a take of a replay plays nothing";
        player.arm();
        HandDevice device;
        for (int block = 0; block < 10; ++block)
            device.run (player);
        EXPECT_EQ (player.framesRecorded(), 1000);
        EXPECT_EQ (player.handOver (1000).getNumSamples(), 1000);
    }
}
