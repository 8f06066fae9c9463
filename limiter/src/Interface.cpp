// The flat interface. Allocation happens only in create, prepare and some sets; anything they could
// throw stops here, and an instance whose preparation failed outputs silence until prepared again.
#include "tavrel/limiter/Limiter.h"

#include "LookAheadLimiterImpl.h"
#include "OutputLimiterImpl.h"

#include <cmath>
#include <new>

namespace
{
// Rates outside this range would size buffers from meaningless numbers.
bool isUsableRate(double rate)
{
    // Both bounds are usable themselves, so 1000 Hz and 1 MHz pass, while NaN and the infinities
    // are turned down.
    return std::isfinite(rate) && rate >= 1000.0 && rate <= 1.0e6;
}
} // namespace

// The caller owns the returned instance and gives it back through limiterDestroy. Null means that
// construction failed and has to be checked for, because the calls below go straight through the
// pointer.
LookAheadLimiter* limiterCreate()
{
    try
    {
        return new LookAheadLimiter();
    }
    catch (...)
    {
        return nullptr;
    }
}

void limiterDestroy(LookAheadLimiter* limiter)
{
    // Deleting null does nothing, so a failed create needs no special case here.
    delete limiter;
}

void limiterPrepare(LookAheadLimiter* limiter, double sampleRate)
{
    // A rejected rate leaves the instance as it was, so whatever an earlier prepare set up stays
    // in force.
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

void limiterReset(LookAheadLimiter* limiter)
{
    limiter->reset();
}

void limiterSetParameter(LookAheadLimiter* limiter, unsigned index, double value)
{
    try
    {
        limiter->setParameter(index, value);
    }
    catch (...)
    {
        // A set that throws may have been cut off halfway; clearing the flag keeps that state from
        // being used as if it were complete.
        limiter->prepared = false;
    }
}

void limiterProcess(LookAheadLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                    int numSamples)
{
    limiter->process(inL, inR, outL, outR, numSamples);
}

int limiterGetLatency(const LookAheadLimiter* limiter)
{
    return limiter->latency();
}

float limiterGetGainReduction(const LookAheadLimiter* limiter)
{
    // Relaxed order is enough for one number read on its own; it promises nothing about other data
    // being visible.
    return limiter->publishedReduction.load(std::memory_order_relaxed);
}

OutputLimiter* outputLimiterCreate()
{
    try
    {
        return new OutputLimiter();
    }
    catch (...)
    {
        return nullptr;
    }
}

void outputLimiterDestroy(OutputLimiter* limiter)
{
    delete limiter;
}

void outputLimiterPrepare(OutputLimiter* limiter, double sampleRate)
{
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

void outputLimiterReset(OutputLimiter* limiter)
{
    limiter->reset();
}

void outputLimiterSetParameter(OutputLimiter* limiter, int index, double value)
{
    limiter->setParameter(index, value);
}

void outputLimiterProcess(OutputLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                          int numSamples)
{
    limiter->process(inL, inR, outL, outR, numSamples);
}

int outputLimiterGetLatency(const OutputLimiter* limiter)
{
    // Reads the first channel's figure and reports it for the pair.
    return limiter->channels[0].latency();
}
