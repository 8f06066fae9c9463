// The window's sliders: a horizontal bar that fills from the left, the same bar filled from its centre (a
// balance), and the vertical master-gain fader of the level meter. Each holds one value normalised to 0..1,
// converts it to its own units for display and typed entry, and tells its listeners of every user change.
#pragma once

#include "tavrel/widgets/AttachedComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <optional>

namespace tavrel::widgets
{
/** A typed value as a number: the whole text must be an optionally signed decimal with at least one digit
    and, after a point, at least one more; read without the locale. Empty when refused (also when the
    number does not fit a float). */
std::optional<float> parseTypedValue (const juce::String& text);

/** The master gain's mapping between decibels (-96..+3) and the fader's travel (0..1): the breakpoints -18,
    -9 and -6 dB sit at 1/9, 2/9 and 1/3 of the travel. Neither direction clamps. */
float gainToNormalised (float dB) noexcept;
float gainFromNormalised (float normalised) noexcept;
} // namespace tavrel::widgets

class OneWaySlider : public AttachedComponent,
                     public juce::SettableTooltipClient,
                     public juce::Label::Listener,
                     public juce::TextEditor::Listener
{
public:
    OneWaySlider (const juce::String& name, float minimum, float maximum, float defaultValue, int decimals,
                  const juce::String& suffix, float width, bool nameIndented = false, int steps = 0,
                  float fontSize = 12.0f, float nameIndentReduction = 0.0f);
    ~OneWaySlider() override;

    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }
    virtual void updateValueLabel();

    /** Greys the slider out: no typed entry, no drag, wheel, double-click or reset. */
    void setDisabled (bool shouldBeDisabled);

    /** The tooltip shows over the caption. */
    void setTooltip (const juce::String& text) override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // juce::Label::Listener
    void labelTextChanged (juce::Label* label) override;
    void editorShown (juce::Label* label, juce::TextEditor& editor) override;
    void editorHidden (juce::Label* label, juce::TextEditor& editor) override;

    // juce::TextEditor::Listener
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed (juce::TextEditor& editor) override;

    /** The value in the slider's own units. */
    float getPlainValue() const noexcept { return minimum + (maximum - minimum) * value; }
    /** The value, in units, that a reset returns to (the service may give a new one). */
    void setDefaultValue (float valueInUnits) noexcept { defaultValue = juce::jlimit (minimum, maximum, valueInUnits); }
    float getDefaultNormalised() const noexcept { return (defaultValue - minimum) / (maximum - minimum); }

    static constexpr juce::uint32 trackColour = 0xff282828;
    static constexpr juce::uint32 fillColour = 0xff0270ff;
    static constexpr juce::uint32 disabledColour = 0xff3d3d3d;

    const juce::String name;
    const float minimum, maximum;
    float defaultValue;
    const int decimals;
    const juce::String suffix;
    const float width;
    const int steps;
    const float fontSize;
    bool disabled = false;
    bool dragging = false;
    float value = 0.0f;
    juce::Label valueLabel { "valueLabel" };
    juce::Label paramLabel { "paramLabel" };
    juce::String valueText;
    juce::String typedText;
    bool editCancelled = false; // Escape in the open edit

protected:
    /** The value in units as the editor shows it on opening. */
    juce::String editingText() const;
    void resetToDefault();
    float getScale() const noexcept { return std::abs (minimum) + std::abs (maximum); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OneWaySlider)
};

/** A balance: filled from the centre towards the value, shown as a magnitude with " L" or " R". */
class TwoWaySlider : public OneWaySlider
{
public:
    TwoWaySlider (const juce::String& name, float minimum, float maximum, float defaultValue, int decimals,
                  const juce::String& suffix, float width, bool nameIndented = false, int steps = 0,
                  float fontSize = 12.0f, float nameIndentReduction = 0.0f);

    void paint (juce::Graphics& g) override;
    void updateValueLabel() override;
};

class VerticalGainSlider : public AttachedComponent, public juce::Label::Listener
{
public:
    VerticalGainSlider (int width, int trackHeight, int knobDiameter, int knobSpan, int labelAreaHeight);
    ~VerticalGainSlider() override;

    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // juce::Label::Listener
    void labelTextChanged (juce::Label* label) override;
    void editorShown (juce::Label* label, juce::TextEditor& editor) override;
    void editorHidden (juce::Label* label, juce::TextEditor& editor) override;

    /** The 0 dB position: where a double-click puts the fader. */
    static constexpr float unityGain = 7.0f / 9.0f;
    /** The row of the fader's 0 dB knob centre, which the deviation bar measures from. */
    static constexpr float referenceY = 49.0f;

    const float width, trackHeight, knobDiameter, knobSpan;
    float value = 1.0f;
    float knobY = 0.0f;
    bool dragging = false;
    juce::Label valueLabel { "valueLabel" };

private:
    /** The text the label showed when its editor opened: closing without a change keeps the value. */
    juce::String textWhenOpened;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalGainSlider)
};
