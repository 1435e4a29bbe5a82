/*
 * Runs one take by polling: the device calls back into a TakePlayer, while TakeRun's loop reads
 * what has been recorded so far and decides whether to go on. Each turn runs the messages, checks
 * for cancelling and a lost device, hands the new frames to TakeWatch, judges the reference tone
 * once and offers a progress line. The order matters, since the tone and the progress are read
 * from what TakeWatch took in during that turn. The first refusal ends the loop; with or without
 * one, the player is faded and the device stopped before the result is filled in.
 */
#include "Capture.h"

#include "ClipLevel.h"
#include "LevelCheck.h"
#include "TakePlayer.h"

#include <cmath>

namespace
{
// Recorded past the signal's end: the round trip through a recorder whose
// replay head sits a few centimetres after its record head, at the
// slowest tape speeds.
constexpr double tailSeconds = 2.0;
// How late the reference tone may come back before nothing counts as
// having come back.
constexpr double longestRoundTripSeconds = 2.0;
// A tape replayed up to this much slow lasts that much longer.
constexpr double slowestReplay = 1.03;
// A device that has not called back for this long has gone.
constexpr double silentDeviceSeconds = 3.0;
constexpr int loopMilliseconds = 20;

juce::String dB (double value, int decimals = 1) { return juce::String (value, decimals); }

juce::String side (int channel) { return channel == 0 ? "left" : "right"; }

// Where the take is and what comes in, read from the recording as it grows.
class TakeWatch
{
public:
    explicit TakeWatch (double rate) : finders { ToneFinder (rate), ToneFinder (rate) } {}

    // Takes in the frames from done to upTo, so each is seen once; upTo must not be below done.
    // The peaks and the first clip carry on from the turns before.
    void follow (const juce::AudioBuffer<float>& recording, int upTo)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = recording.getReadPointer (channel);
            finders[(size_t) channel].follow (samples + done, upTo - done);
            for (int i = done; i < upTo; ++i)
            {
                const auto magnitude = std::abs (samples[i]);
                held[(size_t) channel] = std::max (held[(size_t) channel], magnitude);
                // Kept once set. The left channel is scanned before the right, so when both clip
                // within one turn it is the left one that is named.
                if (magnitude >= clipLevel && ! firstClip)
                    firstClip = std::pair (i, channel);
            }
        }
        done = upTo;
    }

    int frames() const { return done; }
    const ToneFinder& tone (int channel) const { return finders[(size_t) channel]; }
    bool toneMeasured() const { return finders[0].reading() && finders[1].reading(); }
    const std::optional<std::pair<int, int>>& clipped() const { return firstClip; }

    // The peaks since they were last forgotten.
    const std::array<float, 2>& peaks() const { return held; }
    void forgetPeaks() { held = {}; }

private:
    std::array<ToneFinder, 2> finders;
    std::array<float, 2> held {};
    std::optional<std::pair<int, int>> firstClip; // frame, channel
    int done = 0;
};

/* One take, from the first callback to the device's stop: each turn of the
   loop runs the framework's messages, reads what came in and decides
   whether the take goes on. */
class TakeRun
{
public:
    TakeRun (const CaptureCommand& c, const TestSignal& s, CaptureDevice& d, const TakeReport& r)
        : command (c), signal (s), device (d), report (r), rate (d.sampleRate()), playing (! c.recordOnly),
          player (playing ? signal.renderAt (rate) : std::vector<float>(), (float) signal.amplitude(), rate, takeLength(), d.inputSlots()),
          watch (rate), endFrame (playing ? player.capacity() : -1)
    {
    }

    Take run (const std::function<bool()>& isCancelled)
    {
        Take take;
        take.rate = rate;
        if (auto problem = device.start (player))
        {
            take.error = problem;
            return take;
        }
        // Arming follows a successful start. The xrun count is read here as the zero point, so
        // that earlier ones are not held against the take, and the device's silence is timed from
        // here too.
        player.arm();
        xrunsBefore = device.device().getXRunCount();
        lastCalled = juce::Time::getMillisecondCounterHiRes();

        std::optional<juce::String> refusal;
        // For a replay, endFrame is -1 until the tone has been judged, and the loop goes on
        // without an end. The tone's deadline ends that state, with a refusal or, when forced,
        // with an endFrame.
        while (! refusal && (endFrame < 0 || watch.frames() < endFrame))
        {
            CaptureDevice::runMessages (loopMilliseconds);
            refusal = isCancelled && isCancelled() ? std::optional<juce::String> ("interrupted") : deviceProblem();
            if (! refusal)
                refusal = takeProblem();
            if (! refusal)
                refusal = toneProblem();
            if (! refusal)
                showProgress();
        }
        // The device is stopped before the audio is handed over, so no callback runs any more
        // while that happens. The xrun count is given back for a refused take too.
        stopSignal();
        take.xruns = xruns;
        if (refusal)
            take.error = fileProblem (*refusal + "; nothing was written");
        else
            take.audio = player.handOver (endFrame);
        return take;
    }

private:
    int frames (double s) const { return (int) std::ceil (s * rate); }
    static double sentSeconds (int sentFrames) { return sentFrames / TestSignal::sampleRate; }

    // Playing, the take is the signal and its round trip; recording a
    // replay, it waits for the replay, which may run slow.
    int takeLength() const
    {
        // The signal's length is in frames of its own rate and is converted to the device's: with
        // a device at half that rate, 960000 frames become 480000, and the tail is added to them.
        if (playing)
            return (int) std::floor (signal.length() * rate / TestSignal::sampleRate) + frames (tailSeconds);
        return frames (command.waitSeconds + sentSeconds (signal.length()) * slowestReplay + tailSeconds);
    }

    std::optional<juce::String> deviceProblem()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // The counter is only compared for a change, so what matters is the time since it last
        // moved. More than 3000 ms without one counts as a device that has gone.
        if (player.callbacks() != lastCallbacks)
        {
            lastCallbacks = player.callbacks();
            lastCalled = now;
        }
        if (auto lost = device.lost())
            return *lost + " during the take";
        if (player.lostChannels())
            return juce::String ("a connection of the take went away during it");
        if (now - lastCalled > silentDeviceSeconds * 1000.0)
            return juce::String ("the device stopped calling back during the take");
        return std::nullopt;
    }

    // Clipping and xruns, from what came in since the last turn.
    std::optional<juce::String> takeProblem()
    {
        // Once the end is known, frames past it are not looked at, so a clip after it cannot fail
        // the take. An end set during a turn may lie behind what was already followed; the loop
        // then stops before this runs again, which keeps upTo from falling below done.
        watch.follow (player.recording(), std::min (player.framesRecorded(), endFrame < 0 ? player.capacity() : endFrame));
        xruns = device.device().getXRunCount() - xrunsBefore;
        // When forced, clips and xruns are still followed and counted, but they refuse nothing.
        if (command.extract.force)
            return std::nullopt;
        // A clip at frame 72000 of a 48000 Hz take is reported at 1.50 s.
        if (const auto& clip = watch.clipped())
            return "the input clipped on " + device.inputNames()[clip->second] + " at " + dB (clip->first / rate, 2)
                 + " s of the take; lower --level or the recorder's replay level";
        if (xruns > 0)
            return "the take had " + juce::String (xruns) + " xrun(s) (audio dropped) by " + dB (watch.frames() / rate, 2)
                 + " s; make the machine less busy or the device's buffer larger, or pass --force to keep such a take";
        return std::nullopt;
    }

    // The reference tone, judged once it was measured on both inputs or
    // once it should have been.
    std::optional<juce::String> toneProblem()
    {
        if (toneJudged)
            return std::nullopt;
        // Playing, a tone that ends 5 s into the signal has until 7 s to be measured; recording,
        // it has the waiting time the command gives.
        const auto deadline = playing ? frames (sentSeconds (signal.toneStart() + signal.toneLength()) + longestRoundTripSeconds)
                                      : frames (command.waitSeconds);
        std::optional<juce::String> problem;
        if (watch.toneMeasured())
            problem = judgeMeasuredTone();
        else if (watch.frames() >= deadline)
            problem = missingTone();
        else
            return std::nullopt;

        // Set before the result is looked at, so that a forced take reports the problem once and
        // not on each turn.
        toneJudged = true;
        if (problem && ! command.extract.force)
            return problem;
        if (problem)
            report.say ("going on all the same (--force): " + *problem);
        // When playing, the end was fixed from the start; a replay's can be set only now.
        if (endFrame < 0)
            endFrame = replayEnd();
        return std::nullopt;
    }

    std::optional<juce::String> judgeMeasuredTone()
    {
        // Both readings exist here, as toneProblem calls this only after toneMeasured.
        const std::array<ToneReading, 2> readings { *watch.tone (0).reading(), *watch.tone (1).reading() };
        for (int channel = 0; channel < 2; ++channel)
            report.say (describeTone (channel, readings[(size_t) channel]));
        for (int channel = 0; channel < 2; ++channel)
        {
            // Headroom of zero or less gets no note here; the verdict on the levels is left to
            // levelProblem below.
            const auto headroom = readings[(size_t) channel].headroomDb();
            if (headroom > 0.0 && headroom < comfortableHeadroomDb)
                report.say ("note: " + dB (headroom) + " dB of headroom on " + device.inputNames()[channel]
                            + "; where the recorder lifts the bass, the sweeps may clip");
        }
        return levelProblem (readings, device.inputNames());
    }

    juce::String describeTone (int channel, const ToneReading& reading) const
    {
        // Three cases: no noise reading, one at or below -199 dB, or a distance worth giving. A
        // tone at -20 dBFS over noise at -80 reads as 60.0 dB above the noise.
        const auto noise = ! reading.noiseDb ? juce::String ("no noise heard before it")
                         : *reading.noiseDb <= -199.0 ? juce::String ("silence before it")
                                                      : dB (reading.toneDb - *reading.noiseDb) + " dB above the noise (" + dB (*reading.noiseDb) + " dBFS)";
        return "reference tone back on " + device.inputNames()[channel] + " (" + side (channel) + "): " + dB (reading.toneDb, 2) + " dBFS"
             + (playing ? " (sent at " + dB (signal.getSettings().levelDb, 2) + ")" : juce::String()) + ", peak " + dB (reading.peakDb, 2)
             + " dBFS, headroom " + dB (reading.headroomDb()) + " dB, " + noise;
    }

    juce::String missingTone() const
    {
        // Only inputs without a reading are named, so with one side heard just the other is
        // listed.
        juce::StringArray silent;
        for (int channel = 0; channel < 2; ++channel)
            if (! watch.tone (channel).reading())
                silent.add (device.inputNames()[channel]);
        if (playing)
            return "no reference tone came back on " + silent.joinIntoString (" or ")
                 + "; check that the signal reaches the recorder and its replay comes back there";
        return "no reference tone came back on " + silent.joinIntoString (" or ") + " within " + dB (command.waitSeconds, 0)
             + " s; is the recorder replaying the signal into it?";
    }

    // A replay ends where its tone's start puts the signal's end; a tone
    // never heard leaves it the whole take.
    int replayEnd() const
    {
        if (! watch.toneMeasured())
            return player.capacity();
        // The earlier start of the two channels counts. With 60 s of signal from the tone on, the
        // take ends 60 * 1.03 + 2 = 63.8 s after it. The sum is cut to the capacity in 64 bits
        // before it becomes an int.
        const auto toneStart = std::min (watch.tone (0).toneStartFrame(), watch.tone (1).toneStartFrame());
        const auto rest = sentSeconds (signal.length() - signal.toneStart()) * slowestReplay + tailSeconds;
        return (int) std::min ((juce::int64) player.capacity(), toneStart + frames (rest));
    }

    void showProgress()
    {
        const auto done = watch.frames() / rate;
        // While the end is unknown, what counts down is the waiting time, not the take.
        const auto stage = endFrame < 0 ? "waiting for the replay: " + juce::String ((int) std::ceil (command.waitSeconds - done)) + " s left"
                                        : "take: " + dB (done) + " s, " + dB (std::max (0.0, endFrame / rate - done)) + " s left";
        const auto& peaks = watch.peaks();
        const auto line = stage + ", input peak " + dB (juce::Decibels::gainToDecibels (peaks[0], -99.0f)) + " / "
                        + dB (juce::Decibels::gainToDecibels (peaks[1], -99.0f)) + " dBFS"
                        + (xruns > 0 ? ", " + juce::String (xruns) + " xrun(s)" : juce::String());
        // Forgotten only once shown, so a short peak between two shown lines still appears in the
        // next one.
        if (report.progress (line))
            watch.forgetPeaks();
    }

    // At once, and softly: a fade of 10 ms, then the device is stopped.
    void stopSignal()
    {
        player.fadeOut();
        // Waits up to 100 turns of about 2 ms for the fade. A lost device may never finish it, so
        // that ends the wait as well.
        for (int waited = 0; ! player.isSilent() && ! device.lost() && waited < 200; waited += 2)
            CaptureDevice::runMessages (2);
        device.device().stop();
    }

    const CaptureCommand& command;
    const TestSignal& signal;
    CaptureDevice& device;
    const TakeReport& report;
    // The order of these members is the order they are initialised in: player needs rate and
    // playing, which takeLength reads too, and endFrame needs the player's capacity.
    const double rate;
    const bool playing;
    TakePlayer player;
    TakeWatch watch;
    int endFrame;
    int xrunsBefore = 0, xruns = 0;
    bool toneJudged = false;
    juce::uint32 lastCallbacks = 0;
    double lastCalled = 0.0;
};
}

Take recordTake (const CaptureCommand& command, const TestSignal& signal, CaptureDevice& device, const TakeReport& report,
                 const std::function<bool()>& isCancelled)
{
    // The run keeps references to its arguments and lives only for this statement, so they outlast
    // it.
    return TakeRun (command, signal, device, report).run (isCancelled);
}
