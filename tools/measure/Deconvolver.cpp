#include "Deconvolver.h"

#include <algorithm>
#include <cmath>

namespace
{
// Relative to the sweep's strongest bin: small enough to leave 10 Hz to
// 40 kHz untouched (the sweep's pink spectrum spans 36 dB there).
constexpr float regularisation = 1e-7f;
// The sweep stops at 40 kHz; just above it the regularised inverse would
// still lift noise by 70 dB. A zero-phase taper ends the band first.
constexpr double taperFromHz = 36000.0, taperToHz = TestSignal::endHz;

int segmentFramesFor (const TestSignal& signal)
{
    return Deconvolver::leadFrames + signal.sweepLength() + (int) (TestSignal::gapSeconds * TestSignal::sampleRate);
}
}

Deconvolver::Deconvolver (const TestSignal& signal)
    : segmentFrames (segmentFramesFor (signal)),
      // Room for the whole linear correlation, so nothing of the response
      // wraps onto anything else.
      transform (RealSpectrum::sizeFor ((size_t) (segmentFrames + leadFrames + signal.sweepLength())))
{
    std::vector<float> sent ((size_t) (leadFrames + signal.sweepLength()), 0.0f);
    const auto sweep = signal.renderSweep();
    std::copy (sweep.begin(), sweep.end(), sent.begin() + leadFrames);

    inverseFilter = transform.forward (sent.data(), sent.size());
    float strongest = 0.0f;
    for (const auto& bin : inverseFilter)
        strongest = std::max (strongest, std::norm (bin));
    const auto binHz = TestSignal::sampleRate / transform.size();
    for (size_t k = 0; k < inverseFilter.size(); ++k)
    {
        const auto position = juce::jlimit (0.0, 1.0, ((double) k * binHz - taperFromHz) / (taperToHz - taperFromHz));
        const auto taper = (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * position));
        inverseFilter[k] = taper * std::conj (inverseFilter[k]) / (std::norm (inverseFilter[k]) + regularisation * strongest);
    }
}

std::vector<float> Deconvolver::deconvolve (const std::vector<float>& segment) const
{
    auto spectrum = transform.forward (segment.data(), segment.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= inverseFilter[k];
    return transform.inverse (spectrum);
}
