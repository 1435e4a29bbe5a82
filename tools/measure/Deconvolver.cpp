#include "Deconvolver.h"

#include <algorithm>

namespace
{
// Relative to the sweep's strongest bin: small enough to leave 10 Hz to
// 40 kHz untouched (the sweep's pink spectrum spans 36 dB there).
constexpr float regularisation = 1e-7f;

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
    for (auto& bin : inverseFilter)
        bin = std::conj (bin) / (std::norm (bin) + regularisation * strongest);
}

std::vector<float> Deconvolver::deconvolve (const std::vector<float>& segment) const
{
    auto spectrum = transform.forward (segment.data(), segment.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= inverseFilter[k];
    return transform.inverse (spectrum);
}
