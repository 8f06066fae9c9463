/*
 * Builds the four tabs of the studio menu: main controls, headphones, limiter and settings. Each
 * lays out its controls at fixed positions, using shared helpers for labels, switches and
 * captions. A bypass switch disables the slider it sits on; the limiter tab joins bypass and
 * overload protection, which both lock its release slider. The look-and-feel objects of the
 * switches come from outside the tabs, so the destructors take them off the buttons.
 */
#include "tavrel/editor/StudioMenuTabs.h"

#include "tavrel/widgets/Fonts.h"

namespace
{
constexpr juce::uint32 captionColour = 0xffc8c8c9;

// A size above 12 makes a white title; 12 or less gives the grey of the captions. The editing
// colours match the normal ones.
void styleLabel (juce::Label& label, float size)
{
    const auto text = size > 12.0f ? juce::Colours::white : juce::Colour (captionColour);
    label.setColour (juce::Label::textColourId, text);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::textWhenEditingColourId, text);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (makeArialFont (size));
    label.setBorderSize (juce::BorderSize<int> (0));
}

// Measures in the font styleLabel sets at the same size, so that a label given this width fits its
// text.
int textWidth (const juce::String& text, float size)
{
    return makeArialFont (size).getStringWidth (text);
}

/** An empty-text on/off switch of 17 x 17 that toggles on click. */
void addSwitch (juce::Component& tab, juce::TextButton& button, juce::LookAndFeel& lookAndFeel, int x, int y)
{
    // The button does not own the look-and-feel, which must stay alive until the tab's destructor
    // clears it.
    button.setLookAndFeel (&lookAndFeel);
    button.setClickingTogglesState (true);
    button.setBounds (x, y, 17, 17);
    tab.addAndMakeVisible (button);
}

void paintCaptions (juce::Graphics& g, const char* caption, const char* heading, juce::Rectangle<int> headingArea)
{
    if (caption != nullptr)
    {
        g.setColour (juce::Colour (captionColour));
        g.setFont (makeArialFont (12.0f));
        g.drawText (caption, 0, 49, 100, 12, juce::Justification::centredLeft, true);
    }
    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (15.0f));
    g.drawText (heading, headingArea, juce::Justification::centredLeft, true);
}
} // namespace

//==============================================================================
StudioMenuMainControlsTab::StudioMenuMainControlsTab (ProductCollection<StudioInfo>& catalog,
                                                      BypassButtonLookAndFeel& bypassLookAndFeel)
    : speakerSelector (catalog)
{
    setSize (320, 268);

    // A height of 50 leaves room for tiles of 40 and the scroll bar of 10.
    speakerSelector.viewport.setBounds (0, 71, 320, 50);
    addAndMakeVisible (speakerSelector.viewport);

    ambienceSlider.setTopLeftPosition (0, 125);
    ambienceSlider.setTooltip ("Adjust the Ambience level to how much of the room acoustics you'd like to hear.");
    addAndMakeVisible (ambienceSlider);
    // Added after the slider so that it lies on top of the slider's left corner and gets the
    // clicks there.
    addSwitch (*this, ambienceBypass, bypassLookAndFeel, 0, 125);
    // On means bypassed, so the toggle state is passed on as the disabled flag.
    ambienceBypass.onClick = [this] { ambienceSlider.setDisabled (ambienceBypass.getToggleState()); };

    hrtfIntensitySlider.setTopLeftPosition (0, 172);
    hrtfIntensitySlider.setTooltip ("Decrease the HRTF intensity to reveal extra forensic details in your mix. "
                                    "Increase it for more spatial separation of sound.");
    addAndMakeVisible (hrtfIntensitySlider);
}

StudioMenuMainControlsTab::~StudioMenuMainControlsTab()
{
    // JUCE requires that no component still uses a look-and-feel when that object is destroyed.
    ambienceBypass.setLookAndFeel (nullptr);
}

void StudioMenuMainControlsTab::paint (juce::Graphics& g)
{
    paintCaptions (g, "Speaker Selector", "Studio Settings", { 0, 21, 100, 15 });
}

//==============================================================================
StudioMenuHeadphonesTab::StudioMenuHeadphonesTab (BypassButtonLookAndFeel& bypassLookAndFeel)
{
    setSize (320, 268);

    presetTypeSelector.viewport.setBounds (0, 71, 320, 50);
    addAndMakeVisible (presetTypeSelector.viewport);

    presetAmountSlider.setTopLeftPosition (0, 125);
    presetAmountSlider.setTooltip ("Change the amount of headphone filter preset applied.");
    addAndMakeVisible (presetAmountSlider);
    addSwitch (*this, presetBypass, bypassLookAndFeel, 0, 125);
    presetBypass.onClick = [this] { presetAmountSlider.setDisabled (presetBypass.getToggleState()); };
}

StudioMenuHeadphonesTab::~StudioMenuHeadphonesTab()
{
    presetBypass.setLookAndFeel (nullptr);
}

void StudioMenuHeadphonesTab::showPresetTypeDescriptions (bool available)
{
    // The first type stays usable whether or not the others are available, so its tile is skipped.
    // This call also resets the other tiles' tooltips, so the descriptions must be set after it.
    presetTypeSelector.setTilesDisabled (! available, true);
    const auto tiles = presetTypeSelector.getTiles();
    // Exactly four tiles are expected, one for each description; with another number the tooltips
    // stay as the call above left them.
    if (! available || tiles.size() != 4)
        return;
    const char* descriptions[4] = {
        "Minimum phase headphone presets maintain phase response with no introduced latency.",
        "Linear Phase headphone presets improve sound quality while introducing a short latency.",
        "High quality headphone presets improve sound quality while introducing latency.",
        "Highest quality headphone presets improve sound quality while introducing longer latency.",
    };
    for (size_t i = 0; i < 4; ++i)
        tiles[i]->setTooltip (descriptions[i]);
}

void StudioMenuHeadphonesTab::paint (juce::Graphics& g)
{
    paintCaptions (g, "Preset Type", "Headphone Settings", { 0, 21, 200, 15 });
}

//==============================================================================
StudioMenuLimiterTab::StudioMenuLimiterTab (BypassButtonLookAndFeel& onLookAndFeel,
                                            juce::AudioProcessorValueTreeState::Listener* listener)
    : processorListener (listener)
{
    setSize (320, 268);

    styleLabel (titleLabel, 15.0f);
    titleLabel.setBounds (0, 20, textWidth (titleLabel.getText(), 15.0f), 20);
    titleLabel.setTooltip ("This Limiter is designed to maintain consistency with your stereo mix, since our "
                           "processing can expand dynamics and create transient peaks.");
    addAndMakeVisible (titleLabel);

    resetButton.setLookAndFeel (&squareLookAndFeel);
    resetButton.setBounds (270, 20, 47, 20);
    resetButton.onClick = [this] { reset(); };
    addAndMakeVisible (resetButton);

    thresholdSlider.setTopLeftPosition (167, 57);
    inputGainSlider.setTopLeftPosition (0, 57);
    outputCeilingSlider.setTopLeftPosition (167, 110);
    releaseSlider.setTopLeftPosition (0, 110);
    for (auto* slider : { &thresholdSlider, &inputGainSlider, &outputCeilingSlider, &releaseSlider })
        addAndMakeVisible (slider);

    styleLabel (overloadLabel, 12.0f);
    const int w = textWidth (overloadLabel.getText(), 12.0f);
    overloadLabel.setBounds (0, 160, w, 17);
    overloadLabel.setTooltip ("Automatically adjust release time to minimize overloading the limiter. When "
                              "enabled, the Release slider is disabled.");
    addAndMakeVisible (overloadLabel);
    // Placed 8 pixels after the measured text, so it follows the label's width in the font in use.
    addSwitch (*this, overloadSwitch, onLookAndFeel, w + 8, 160);
    overloadSwitch.onClick = [this] { updateRelease(); };
}

StudioMenuLimiterTab::~StudioMenuLimiterTab()
{
    resetButton.setLookAndFeel (nullptr);
    overloadSwitch.setLookAndFeel (nullptr);
}

void StudioMenuLimiterTab::updateRelease()
{
    // Release is locked for either of two reasons, so both are read each time: lifting the bypass
    // leaves the slider locked while protection is on. The tooltip explains protection only.
    const bool protectionOn = overloadSwitch.getToggleState();
    releaseSlider.setDisabled (protectionOn || bypassed);
    releaseSlider.setTooltip (protectionOn ? releaseLockedTooltip : "");
}

// Puts the four sliders back at their own defaults and ends with overload protection on, whatever
// it was before.
void StudioMenuLimiterTab::reset()
{
    // Each slider tells its binding, which sets the parameter inside a change gesture.
    for (auto* slider : { &thresholdSlider, &inputGainSlider, &outputCeilingSlider, &releaseSlider })
        slider->setNormalisedValue (slider->getDefaultNormalised(), true);

    // Switching protection on reaches the processor through the switch's binding; only when it was on
    // already is the processor told here, so that it hears of it once either way.
    const bool wasOn = overloadSwitch.getToggleState();
    // A toggle that does not change sends no notification, which is why the wasOn case needs the
    // call below. The synchronous kind finishes the click handler, and with it updateRelease,
    // before this line returns.
    overloadSwitch.setToggleState (true, juce::sendNotificationSync);
    if (wasOn && processorListener != nullptr)
        processorListener->parameterChanged (overloadParameterId, 1.0f);
}

void StudioMenuLimiterTab::setBypassed (bool shouldBeBypassed)
{
    // Stored before updateRelease, which reads it. Release is missing from the loop because
    // protection may keep it locked after the bypass ends.
    bypassed = shouldBeBypassed;
    for (auto* slider : { &thresholdSlider, &inputGainSlider, &outputCeilingSlider })
        slider->setDisabled (bypassed);
    updateRelease();
    overloadSwitch.setEnabled (! bypassed);
    resetButton.setEnabled (! bypassed);
}

void StudioMenuLimiterTab::paint (juce::Graphics& g)
{
    // Full colour while engaged, 40% otherwise. StudioMenu sets the flag and asks for the repaint.
    g.setColour (juce::Colour (0xffffcd19).withAlpha (engaged ? 1.0f : 0.4f));
    g.fillEllipse (167.0f, 24.0f, 10.0f, 10.0f);
    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (10.0f));
    // The y of 32 is the text's baseline, not its top, which puts the words level with the lamp at
    // 24 to 34.
    g.drawSingleLineText ("Limiter Engaged", 183, 32, juce::Justification::left);
}

//==============================================================================
StudioMenuSettingsTab::StudioMenuSettingsTab (BypassButtonLookAndFeel& bypassLookAndFeel,
                                              BypassButtonLookAndFeel& onLookAndFeel, bool withBounceSwitch)
{
    setSize (320, 268);

    balanceSlider.setSize (317, 53);
    balanceSlider.setTopLeftPosition (0, 49);
    balanceSlider.setTooltip ("If your personalization feels imbalanced to one side, try moving this slider to "
                              "compensate.");
    addAndMakeVisible (balanceSlider);
    addSwitch (*this, balanceBypass, bypassLookAndFeel, 0, 48);
    balanceBypass.onClick = [this] { balanceSlider.setDisabled (balanceBypass.getToggleState()); };

    // Both labels are as wide as the longer text.
    const int w2 = textWidth ("Bypass during offline bounce to disk", 12.0f);
    styleLabel (minimumPhaseLabel, 12.0f);
    minimumPhaseLabel.setBounds (24, 96, w2, 17);
    minimumPhaseLabel.setTooltip ("Enabling minimum phase (low-latency) processing for your personalized HRTF may "
                                  "improve your listening experience. Disabling minimum-phase or the default setting "
                                  "uses linear phase HRTFs.");
    addAndMakeVisible (minimumPhaseLabel);
    // Unlike the bypass switches, this one is given no click action here, as it locks no slider.
    addSwitch (*this, minimumPhaseSwitch, onLookAndFeel, 0, 96);

    // The bounce label and switch exist only when asked for, so code that uses them must test the
    // pointers for null, as the destructor does.
    if (withBounceSwitch)
    {
        // The first argument is the component's name, left empty; the second is the text shown.
        bounceLabel = std::make_unique<juce::Label> (juce::String(), "Bypass during offline bounce to disk");
        styleLabel (*bounceLabel, 12.0f);
        bounceLabel->setBounds (24, 124, w2, 17);
        bounceLabel->setTooltip ("Bouncing to disk in offline mode will automatically bypass this plugin when enabled.");
        addAndMakeVisible (*bounceLabel);
        bounceSwitch = std::make_unique<juce::TextButton>();
        addSwitch (*this, *bounceSwitch, onLookAndFeel, 0, 124);
    }
}

StudioMenuSettingsTab::~StudioMenuSettingsTab()
{
    balanceBypass.setLookAndFeel (nullptr);
    minimumPhaseSwitch.setLookAndFeel (nullptr);
    if (bounceSwitch != nullptr)
        bounceSwitch->setLookAndFeel (nullptr);
}

void StudioMenuSettingsTab::paint (juce::Graphics& g)
{
    // The null leaves out the caption at height 49, where the balance slider starts.
    paintCaptions (g, nullptr, "Advanced Settings", { 0, 17, 200, 15 });
}
