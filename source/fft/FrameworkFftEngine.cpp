/* FourierTransform, registered as one of the framework's own FFT engines.

   The framework's FFT class asks its engines in order of priority for an
   instance. Its portable engine runs a full complex transform for real data
   and costs about five times what FourierTransform does, and the convolution
   engine spends close to half its time there. The engine registry
   (FFT::Instance, FFT::EngineImpl) is declared in juce_FFT.h but defined only
   in juce_FFT.cpp, so an engine of our own has to be compiled in the same
   unit: the framework's juce_FFT.cpp includes this file at its end
   (patches/juce/fft-engine-registration.patch, CMakeLists.txt). The
   overrides below are then checked by the compiler against the framework's
   own declarations.

   What each override does around the transform (scaling the inverses by
   1 / n, mirroring the negative frequencies) follows the framework's engines
   in juce_FFT.cpp, so the convolution engine sees the same results. The
   plans are made and destroyed where the framework makes its FFT objects: on
   the engine's loading thread. Nothing here allocates or locks once an
   instance exists, so the audio thread stays real-time safe. */

#include "fft/FourierTransform.h"
#include "fft/SpectralKernels.h"

namespace juce::dsp
{
class FourierTransformEngine final : public FFT::Instance
{
public:
    // Above every engine the framework has, so it is always the one chosen.
    static constexpr int priority = 20;

    static FourierTransformEngine* create (int order) { return new FourierTransformEngine (order); }

    void perform (const Complex<float>* input, Complex<float>* output, bool inverse) const noexcept override
    {
        const auto* in = reinterpret_cast<const float*> (input);
        auto* out = reinterpret_cast<float*> (output);

        if (inverse)
        {
            complexInverse.perform (in, out);
            FloatVectorOperations::multiply (out, 1.0f / (float) size, size * 2);
        }
        else
        {
            complexForward.perform (in, out);
        }
    }

    void performRealOnlyForwardTransform (float* inputOutputData, bool ignoreNegativeFrequencies) const noexcept override
    {
        if (size == 1)
            return;

        realForward.perform (inputOutputData, inputOutputData);

        if (! ignoreNegativeFrequencies)
            SpectralKernels::inUse().conjugateMirror (inputOutputData, (size_t) size);
    }

    void performRealOnlyInverseTransform (float* inputOutputData) const noexcept override
    {
        realInverse.perform (inputOutputData, inputOutputData);
        FloatVectorOperations::multiply (inputOutputData, 1.0f / (float) size, size);
    }

private:
    explicit FourierTransformEngine (int order)
        : size (1 << order),
          complexForward (size, FourierTransform::Kind::complexForward),
          complexInverse (size, FourierTransform::Kind::complexInverse),
          realForward (size, FourierTransform::Kind::realForward),
          realInverse (size, FourierTransform::Kind::realInverse)
    {
    }

    int size;
    FourierTransform complexForward, complexInverse, realForward, realInverse;
};

namespace
{
FFT::EngineImpl<FourierTransformEngine> fourierTransformEngine;
}
} // namespace juce::dsp
