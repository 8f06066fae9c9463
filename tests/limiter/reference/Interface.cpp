// The flat interface. Allocation happens only in create, prepare and some sets; anything they could
// throw stops here, and an instance whose preparation failed outputs silence until prepared again.
#include "ReferenceLimiter.h"

#include "LookAheadLimiterImpl.h"
#include "OutputLimiterImpl.h"

#include <cmath>
#include <new>

namespace
{
// Rates outside this range would size buffers from meaningless numbers.
bool isUsableRate(double rate)
{
    // Both limits are included: 1000 and 1.0e6 pass, while 999, infinities and NaN fail.
    return std::isfinite(rate) && rate >= 1000.0 && rate <= 1.0e6;
}
} // namespace

// Returns null when allocation or construction throws. Apart from destroy, the functions taking
// this pointer use it untested, so the caller must check it first.
ReferenceLookAheadLimiter* referenceLimiterCreate()
{
    try
    {
        return new ReferenceLookAheadLimiter();
    }
    catch (...)
    {
        return nullptr;
    }
}

void referenceLimiterDestroy(ReferenceLookAheadLimiter* limiter)
{
    delete limiter;
}

void referenceLimiterPrepare(ReferenceLookAheadLimiter* limiter, double sampleRate)
{
    // An unusable rate is dropped before anything changes, so an instance that was already
    // prepared keeps its former rate.
    if (!isUsableRate(sampleRate))
        return;
    try
    {
        limiter->prepare(sampleRate);
    }
    catch (...)
    {
        limiter->prepared = false;
    }
}

void referenceLimiterReset(ReferenceLookAheadLimiter* limiter)
{
    limiter->reset();
}

void referenceLimiterSetParameter(ReferenceLookAheadLimiter* limiter, unsigned index, double value)
{
    try
    {
        limiter->setParameter(index, value);
    }
    catch (...)
    {
        limiter->prepared = false;
    }
}

void referenceLimiterProcess(ReferenceLookAheadLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                    int numSamples)
{
    limiter->process(inL, inR, outL, outR, numSamples);
}

int referenceLimiterGetLatency(const ReferenceLookAheadLimiter* limiter)
{
    return limiter->latency();
}

float referenceLimiterGetGainReduction(const ReferenceLookAheadLimiter* limiter)
{
    // A relaxed load suffices for one independent value: it cannot be torn by a concurrent store,
    // but it orders no other data.
    return limiter->publishedReduction.load(std::memory_order_relaxed);
}

ReferenceOutputLimiter* referenceOutputLimiterCreate()
{
    try
    {
        return new ReferenceOutputLimiter();
    }
    catch (...)
    {
        return nullptr;
    }
}

void referenceOutputLimiterDestroy(ReferenceOutputLimiter* limiter)
{
    delete limiter;
}

void referenceOutputLimiterPrepare(ReferenceOutputLimiter* limiter, double sampleRate)
{
    if (!isUsableRate(sampleRate))
        return;
    try
    {
        // prepare clears the flag first and sets it only once both channels are done, so a throw
        // midway cannot leave channels of two different rates running.
        limiter->prepare(sampleRate);
    }
    catch (...)
    {
        limiter->prepared = false;
    }
}

void referenceOutputLimiterReset(ReferenceOutputLimiter* limiter)
{
    limiter->reset();
}

void referenceOutputLimiterSetParameter(ReferenceOutputLimiter* limiter, int index, double value)
{
    limiter->setParameter(index, value);
}

void referenceOutputLimiterProcess(ReferenceOutputLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                          int numSamples)
{
    // Works in blocks of up to 32 frames. A NaN or a magnitude of 100000 or more in either channel
    // turns the whole block's input into zeros on both.
    limiter->process(inL, inR, outL, outR, numSamples);
}

int referenceOutputLimiterGetLatency(const ReferenceOutputLimiter* limiter)
{
    // Both channels are prepared with the same rate, so the first one speaks for the pair.
    return limiter->channels[0].latency();
}
