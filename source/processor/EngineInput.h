#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/* What the convolution engine is fed, kept apart from the signal path that
   feeds it: samples it can take without breaking, and a fresh start after
   silence. Everything here runs on the audio thread: no allocation, no
   lock. */
namespace EngineInput
{
// The engine keeps part of its overlap from block to block, so a single NaN
// or infinity would stay in its output for good, and values near the float
// limit overflow inside its FFT. Its input is therefore kept finite and
// below +120 dBFS, far above any real signal.
inline constexpr float limit = 1.0e6f;

struct BlockScan
{
    // The largest magnitude in the input channels, for the meter.
    float inputPeak = 0.0f;
    // Every sample finite and within the limit: in the input channels (what
    // the meter shows) and in every channel (what the engine gets).
    bool inputIsUsable = true;
    bool bufferIsUsable = true;
};

// The meter's peak and the engine's check in one look at every sample. The
// framework's vectorised peak search passes over a NaN, so it cannot tell
// a broken block on its own.
BlockScan scan (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

// Every channel made fit for the engine: a NaN or infinity becomes zero, a
// value beyond the limit the limit; a usable sample stays as it is.
void makeUsable (juce::AudioBuffer<float>& buffer) noexcept;

// The first sample that is not zero in some channel; the block's length
// when every sample is zero.
int firstSoundingSample (const juce::AudioBuffer<float>& buffer) noexcept;

// How many zeros in every channel end the block.
int trailingSilence (const juce::AudioBuffer<float>& buffer) noexcept;

/* After silence longer than the response the engine holds only zeros; all
   that is left of the past is where its partitions fall, and that still
   shifts its rounding. Starting it afresh at the first sound makes the
   output a function of the sound alone, not of how long the host ran
   before it: two offline renders whose pre-rolls differ come out the same
   to the bit. This counts the silence and says where to start. */
class RestartAfterSilence
{
public:
    // Silence this much longer than the response leaves nothing in the
    // engine: more than the longest part it processes at once.
    static constexpr int settleMargin = 8192;

    // Called with every block the engine is about to convolve (already
    // made usable), and the length of the response it holds. Returns where
    // in the block the engine starts afresh - its first sound, after
    // silence long enough - or nothing: then the engine runs on, and the
    // silence before a new response is taken up as usual.
    std::optional<int> next (const juce::AudioBuffer<float>& block, int responseLength) noexcept;

    // Forgets the silence counted: the engine was reset.
    void reset() noexcept { silentSamples = 0; }

private:
    // Zeros in every channel since the engine last had sound to convolve.
    int silentSamples = 0;
};
} // namespace EngineInput
