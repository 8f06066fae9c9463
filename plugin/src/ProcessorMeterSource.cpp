#include "tavrel/plugin/ProcessorMeterSource.h"

#include "tavrel/plugin/QuivaraAudioProcessor.h"

ProcessorMeterSource::ProcessorMeterSource (QuivaraAudioProcessor& p)
    : processor (p),
      bounceBypass (p.wrapperType == juce::AudioProcessor::wrapperType_AAX
                        ? p.getParameterState().getRawParameterValue (ParameterId::bounceBypass)
                        : nullptr)
{
}

float ProcessorMeterSource::getPeakLeft() const { return processor.peakLeft.load(); }
float ProcessorMeterSource::getRmsLeft() const { return processor.rmsLeft.load(); }
float ProcessorMeterSource::getPeakRight() const { return processor.peakRight.load(); }
float ProcessorMeterSource::getRmsRight() const { return processor.rmsRight.load(); }

float ProcessorMeterSource::getMomentaryLoudness() const
{
    return processor.getDSP().getMomentaryLoudness();
}

bool ProcessorMeterSource::hasFirstLimiterStage() const
{
    // The engine builds its stages with itself and reads a missing stage as no reduction, which the meter
    // takes as not engaged; asking the limiter itself is not for the message thread.
    return true;
}

float ProcessorMeterSource::getLimiterGainReduction() const
{
    return processor.getDSP().getLimiterGainReduction();
}

bool ProcessorMeterSource::isOfflineBounceBypassActive() const
{
    return bounceBypass != nullptr && processor.isNonRealtime() && bounceBypass->load() >= 0.5f;
}
