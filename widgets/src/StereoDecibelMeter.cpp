#include "tavrel/widgets/StereoDecibelMeter.h"

#include "tavrel/widgets/Fonts.h"

#include <algorithm>
#include <cmath>

StereoDecibelMeter::StereoDecibelMeter (int height)
    : meterHeight ((float) height),
      spacing ((meterHeight - 20.0f) / 9.0f),
      y0 (2.0f * spacing + 10.0f),
      y6 (6.0f * spacing + 10.0f),
      y9 (7.0f * spacing + 10.0f),
      y18 (8.0f * spacing + 10.0f),
      yRmsLeft (meterHeight), yPeakLeft (meterHeight), yRmsRight (meterHeight), yPeakRight (meterHeight),
      yLoudness (meterHeight),
      gainSlider (22, height - 10, 10, 10, 34)
{
    jassert (scaleLabels.size() == 10);
    setSize (42, gainSlider.getHeight() + 38);

    const auto dimWhite = juce::Colours::white.withAlpha (0.6f);
    auto setUp = [&] (juce::TextButton& button, int y, const char* tooltip) {
        addAndMakeVisible (button);
        button.setLookAndFeel (&buttonLookAndFeel);
        button.setBounds (20, y, 22, 17);
        button.setClickingTogglesState (true);
        button.setColour (juce::TextButton::textColourOffId, dimWhite);
        button.setTooltip (tooltip);
    };
    // The level bars are drawn in the opaque blue, the peaks behind them in the same blue at a quarter over
    // the dark background: the tooltips name them as they look.
    setUp (rmsButton, 0, "The light blue meter shows your master output levels RMS value, the dark blue is peak level in dB.");
    setUp (loudnessButton, 19, "The light blue meter shows your master output levels in LUFS, the dark blue is peak level in dB.");
    rmsButton.setToggleState (true, juce::dontSendNotification);
    // A click on the button already on toggles it off first; each click leaves its own mode on.
    rmsButton.onClick = [this] { showMode (false); };
    loudnessButton.onClick = [this] { showMode (true); };

    addAndMakeVisible (gainSlider);
    gainSlider.setTopLeftPosition (20, 43);
}

StereoDecibelMeter::~StereoDecibelMeter()
{
    stopTimer();
    rmsButton.setLookAndFeel (nullptr);
    loudnessButton.setLookAndFeel (nullptr);
}

void StereoDecibelMeter::showMode (bool loudness)
{
    loudnessMode = loudness;
    rmsButton.setToggleState (! loudness, juce::dontSendNotification);
    loudnessButton.setToggleState (loudness, juce::dontSendNotification);
    repaint();
}

float StereoDecibelMeter::scaleRow (float d) const noexcept
{
    if (d < -18.0f)
        return y18 - (d + 18.0f) * spacing / 78.0f;
    if (d < -9.0f)
        return y9 - (d + 9.0f) * spacing / 9.0f;
    if (d < -6.0f)
        return y6 - (d + 6.0f) * spacing / 3.0f;
    return y0 - spacing * d / 1.5f;
}

float StereoDecibelMeter::toDecibels (float v) noexcept
{
    return v > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (v)) : -100.0f;
}

void StereoDecibelMeter::timerCallback()
{
    if (source == nullptr)
        return;

    // Minus infinity (silence) lands below the bar area: the loudness bars vanish.
    yLoudness = std::min (meterHeight, scaleRow (source->getMomentaryLoudness()));

    const bool engaged = source->hasFirstLimiterStage() && source->getLimiterGainReduction() < -0.1f;
    if (engaged != limiterEngaged)
    {
        limiterEngaged = engaged;
        if (onLimiterEngagedChanged)
            onLimiterEngagedChanged (engaged);
    }

    yRmsLeft = scaleRow (toDecibels (source->getRmsLeft()));
    yPeakLeft = scaleRow (toDecibels (source->getPeakLeft()));
    yRmsRight = scaleRow (toDecibels (source->getRmsRight()));
    yPeakRight = scaleRow (toDecibels (source->getPeakRight()));
    repaint();

    const bool active = source->isOfflineBounceBypassActive();
    if (active != offlineBypassActive)
    {
        offlineBypassActive = active;
        if (onOfflineBypassChanged)
            onOfflineBypassChanged (active);
    }
}

void StereoDecibelMeter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (backgroundColour));
    g.fillRoundedRectangle (20.0f, barAreaTop, 22.0f, meterHeight, 2.0f);

    // A bar from its top row to the bottom of the area; its outer bottom corner is always round, its outer
    // top corner only when it reaches the top. Levels above the scale stop at the area's top.
    auto bar = [&] (float x, float barWidth, float row, bool left) {
        row = std::max (0.0f, row);
        const float h = meterHeight - row;
        if (h <= 0.0f)
            return;
        const bool topRound = row < 2.0f;
        fillRoundedRectCorners (g, x, row + barAreaTop, barWidth, h, 2.0f, left && topRound, ! left && topRound,
                                left, ! left);
    };

    g.setColour (juce::Colour (barColour).withAlpha (0.25f));
    bar (20.0f, 11.0f, yPeakLeft, true);
    bar (31.0f, 11.0f, yPeakRight, false);

    g.setColour (juce::Colour (barColour));
    bar (20.0f, 11.2f, loudnessMode ? yLoudness : yRmsLeft, true);
    bar (31.0f, 11.0f, loudnessMode ? yLoudness : yRmsRight, false);

    // Behind the fader's knob at 0 dB.
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.fillEllipse (24.0f, y0 + 31.0f, 14.0f, 14.0f);

    if (limiterEngaged && ! limiterBypassed)
    {
        g.setColour (juce::Colour (lampColour));
        g.fillEllipse (23.0f, 40.0f, 5.0f, 5.0f);
        g.fillEllipse (34.0f, 40.0f, 5.0f, 5.0f);
    }

    g.setColour (juce::Colour (0xffc8c8c9));
    g.setFont (makeArialFont (8.0f));
    for (int i = 0; i < scaleLabels.size(); ++i)
        g.drawText (scaleLabels[i], 0, (int) ((float) i * spacing + 43.0f), 16, 10, juce::Justification::centredRight, true);

    g.setColour (juce::Colours::white);
    g.drawText ("Gain", 0, (int) (meterHeight + 40.0f), 16, 22, juce::Justification::centredRight, true);
}
