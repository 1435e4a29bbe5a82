/* The framework's FFT class picks the fastest back-end it was built with. Its
   portable one runs a full complex transform for real data and costs about
   five times what FourierTransform does, and the convolution engine spends
   close to half its time there. The only faster back-end it offers on Linux
   is a statically linked FFT library reached through seven C functions; the
   build compiles the framework with that option and with those functions
   renamed to the ones below, so the engine's transforms run here. Unlike the
   shared library the framework can also load, nothing here allocates or
   locks once a plan exists, so the audio thread stays real-time safe.

   The plans are made and destroyed where the framework makes its FFT
   objects: on the engine's loading thread, never on the audio thread. */

#include "FourierTransform.h"

#if defined(__GNUC__)
 #define QS_FFT_ENTRY extern "C" __attribute__ ((visibility ("hidden")))
#else
 #define QS_FFT_ENTRY extern "C"
#endif

namespace
{
// The framework's argument for a forward complex transform.
constexpr int forwardSign = -1;

void* makePlan (int size, FourierTransform::Kind kind) { return new FourierTransform (size, kind); }

void perform (void* plan, const void* input, void* output) noexcept
{
    static_cast<const FourierTransform*> (plan)->perform (static_cast<const float*> (input), static_cast<float*> (output));
}
}

// The framework passes sizes as ints, buffers as void pointers and planning
// flags it has no need of here (every buffer may be unaligned).
QS_FFT_ENTRY void* quorvelSillowFftPlanComplex (int size, void*, void*, int sign, int)
{
    return makePlan (size, sign == forwardSign ? FourierTransform::Kind::complexForward
                                               : FourierTransform::Kind::complexInverse);
}

QS_FFT_ENTRY void* quorvelSillowFftPlanRealForward (int size, void*, void*, int)
{
    return makePlan (size, FourierTransform::Kind::realForward);
}

QS_FFT_ENTRY void* quorvelSillowFftPlanRealInverse (int size, void*, void*, int)
{
    return makePlan (size, FourierTransform::Kind::realInverse);
}

QS_FFT_ENTRY void quorvelSillowFftDestroyPlan (void* plan)
{
    delete static_cast<FourierTransform*> (plan);
}

QS_FFT_ENTRY void quorvelSillowFftExecuteComplex (void* plan, void* input, void* output) { perform (plan, input, output); }
QS_FFT_ENTRY void quorvelSillowFftExecuteRealForward (void* plan, void* input, void* output) { perform (plan, input, output); }
QS_FFT_ENTRY void quorvelSillowFftExecuteRealInverse (void* plan, void* input, void* output) { perform (plan, input, output); }
