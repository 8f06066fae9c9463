// What the level meter reads from the processor: only the values the audio thread publishes.
#pragma once

#include "tavrel/widgets/StereoDecibelMeter.h"

#include <atomic>

class QuivaraAudioProcessor;

class ProcessorMeterSource : public StereoDecibelMeter::Source
{
public:
    explicit ProcessorMeterSource (QuivaraAudioProcessor& processor);

    float getPeakLeft() const override;
    float getRmsLeft() const override;
    float getPeakRight() const override;
    float getRmsRight() const override;
    float getMomentaryLoudness() const override;
    bool hasFirstLimiterStage() const override;
    float getLimiterGainReduction() const override;
    bool isOfflineBounceBypassActive() const override;

private:
    QuivaraAudioProcessor& processor;
    // The parameter's own value slot (null where the parameter does not exist, as outside AAX).
    const std::atomic<float>* bounceBypass = nullptr;
};
