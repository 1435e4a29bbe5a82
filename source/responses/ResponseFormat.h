#pragma once

/* The format of every response the plug-in convolves with - the embedded
   files, a take the measuring tool writes, a file the renderer is handed
   with --response - and the rates the plug-in and the tools take: the one
   place these figures are written.

   One second of stereo 32-bit float at 96 kHz, in a WAV file of exactly the
   chunks RIFF/WAVE, fmt (IEEE float, no extension), fact, PEAK and data, in
   that order and nothing between or after them. Its main peak lies near
   frame 2020 (about 21 ms), and nearly all its energy in the first 4000
   frames (42 ms).

   The Python scripts (tools/generate_impulse_responses.py,
   tools/measure/compare_takes.py) read these figures from this file through
   tools/response_format.py, which stops at a line it cannot read: keep
   each on its own line in the form
       inline constexpr int <name> = <whole numbers and names above, joined by + and *>; */
namespace ResponseFormat
{
inline constexpr int sampleRate = 96000;
inline constexpr int numChannels = 2;
inline constexpr int bytesPerSample = 4;
inline constexpr int bitsPerSample = 8 * bytesPerSample;
inline constexpr int bytesPerFrame = numChannels * bytesPerSample;
// One second.
inline constexpr int numFrames = 96000;

// Where each chunk starts and the size of its contents. RIFF/WAVE takes
// the first 12 bytes; a chunk's id and size take 8.
inline constexpr int fmtChunk = 12;
inline constexpr int fmtSize = 16;
// The fmt chunk's sample format: IEEE float.
inline constexpr int floatFormatTag = 3;
inline constexpr int factChunk = fmtChunk + 8 + fmtSize;
inline constexpr int factSize = 4;
// Version, time stamp, and each channel's peak value and frame.
inline constexpr int peakChunk = factChunk + 8 + factSize;
inline constexpr int peakSize = 8 + 8 * numChannels;
inline constexpr int peakChunkVersion = 1;
inline constexpr int dataChunk = peakChunk + 8 + peakSize;
inline constexpr int headerBytes = dataChunk + 8;
inline constexpr int dataBytes = numFrames * bytesPerFrame;
inline constexpr int imageBytes = headerBytes + dataBytes;

// The shape every response has: its main peak at this frame (where the
// measuring tool puts it), or within the range the captures span, and
// 99.9 % of its energy within the early frames.
inline constexpr int peakFrame = 2020;
inline constexpr int earliestPeakFrame = 2019;
inline constexpr int latestPeakFrame = 2030;
inline constexpr int earlyFrames = 4000;

// The rates the processor's engine (resampling the responses) and the
// measuring tool's resampler are tested at: the rates the tools take.
inline constexpr int lowestSupportedRate = 8000;
inline constexpr int highestSupportedRate = 384000;

constexpr bool isSupportedRate (double rate) noexcept
{
    return rate >= lowestSupportedRate && rate <= highestSupportedRate;
}
} // namespace ResponseFormat
