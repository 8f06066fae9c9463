// A multichannel delay line: inside each speaker unit and on the engine's latency-aligned dry path.
#pragma once

#include <juce_dsp/juce_dsp.h>

class Delay : public juce::dsp::ProcessorBase
{
public:
    Delay() = default;
    ~Delay() override = default;

    /** Stores the processing spec, derives the time in samples from the time in seconds and sizes the ring for
        the larger of that time and the reserved maximum, plus the maximum block. Clears the ring. */
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    /** Delays the block in place (writing before reading, so in-place use is safe). */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;

    void reset() override {}

    /** Silences the line's history (no allocation). */
    void clearHistory() noexcept { ring.clear(); }

    /** Time in seconds; takes effect at the next prepare (truncated to whole samples there). */
    void setDelaySeconds (float seconds) noexcept { timeSeconds = seconds; }

    /** Reserves ring space for delays up to this many samples, so setDelaySamples never reallocates. */
    void setMaximumDelaySamples (int samples) noexcept { reservedSamples = juce::jmax (0, samples); }

    /** Sets the time in whole samples at once, without touching the ring (real-time safe). The ring
        keeps the last input, so the new time reads true history. Clamped to what the ring can hold. */
    void setDelaySamples (int samples) noexcept;

    void setBypassed (bool shouldBeBypassed) noexcept { bypassed = shouldBeBypassed; }
    bool isBypassed() const noexcept { return bypassed; }

    int getDelaySamples() const noexcept { return timeSamples; }
    float getDelaySeconds() const noexcept { return timeSeconds; }
    const juce::dsp::ProcessSpec& getSpec() const noexcept { return spec; }
    bool isPrepared() const noexcept { return spec.sampleRate > 0.0; }

private:
    juce::dsp::ProcessSpec spec { -1.0, 0, 0 };
    float timeSeconds = 0.0f;
    int timeSamples = 0;
    int reservedSamples = 0;
    bool bypassed = false;
    int writePosition = 0;
    juce::AudioBuffer<float> ring;
};
