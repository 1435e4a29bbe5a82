#pragma once

#include "RealSpectrum.h"
#include "TestSignal.h"

#include <vector>

/* Turns the recorded sweep back into the response: the recording's
   spectrum times the sweep's inverse filter. The inverse is regularised, so
   outside 10 Hz to 40 kHz, where the sweep carried nothing, the response
   falls to zero instead of amplifying noise.

   The input is one sweep's stretch of the recording on the sent signal's
   clock: from `leadFrames` before the sweep to the end of the gap after it.
   The result is circular: the linear response starts near index 0, and the
   harmonic distortion products, which an exponential sweep moves ahead of
   it by L ln k, wrap round to the end. */
class Deconvolver
{
public:
    static constexpr int leadFrames = 24000;

    explicit Deconvolver (const TestSignal& signal);

    int segmentLength() const { return segmentFrames; }

    std::vector<float> deconvolve (const std::vector<float>& segment) const;

private:
    int segmentFrames;
    RealSpectrum transform;
    std::vector<std::complex<float>> inverseFilter;
};
