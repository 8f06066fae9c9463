/*
 * Implements horizontal sliders and a vertical gain fader whose state is a normalised value from 0
 * to 1, converted to units for display and typing. Mouse, wheel and typed input go through
 * setNormalisedValue, which stores the value, refreshes the label, repaints and, if asked,
 * notifies listeners. An edit in the value label runs from editorShown to editorHidden, which
 * parses the text and applies or rejects it; the label is then rewritten from the stored value.
 * Free functions parse typed numbers and map decibels to fader travel and back.
 */
#include "tavrel/widgets/Sliders.h"

#include "tavrel/widgets/Fonts.h"

#include <charconv>
#include <cmath>
#include <regex>
#include <string>

namespace tavrel::widgets
{
std::optional<float> parseTypedValue (const juce::String& text)
{
    // A point needs a digit after it, and a sign alone or a bare point is no number.
    static const std::regex pattern (R"(^(?=.)([+-]?([0-9]*)(\.([0-9]+))?)$)", std::regex::ECMAScript);
    const auto s = text.toStdString();
    // The pattern alone would accept a lone sign, hence the separate search for a digit. ".5",
    // "-3" and "+2.50" pass; "5.", "1e3", "1,5" and "50%" are refused.
    if (s.empty() || ! std::regex_match (s, pattern) || s.find_first_of ("0123456789") == std::string::npos)
        return std::nullopt;

    // from_chars takes a '-' but not a '+', and never looks at the locale: on a system whose decimal
    // separator is a comma the point still reads as typed.
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (*first == '+')
        ++first;
    float number = 0.0f;
    const auto [end, error] = std::from_chars (first, last, number, std::chars_format::fixed);
    if (end != last)
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
    {
        // Too small for a float is as good as zero; too large is refused.
        const auto digitsBeforePoint = s.substr (0, s.find ('.'));
        // The error code is the same in both directions, so the digits decide: a nonzero digit
        // before the point means too large, while a tiny fraction has only zeros there.
        if (digitsBeforePoint.find_first_of ("123456789") != std::string::npos)
            return std::nullopt;
        number = 0.0f;
    }
    else if (error != std::errc())
    {
        return std::nullopt;
    }
    if (! std::isfinite (number))
        return std::nullopt;
    return number;
}

// Maps decibels to fader travel in four straight segments, giving the loud end more room per dB.
// Neighbouring formulas meet at the limits, so the fader doesn't jump: -6 gives 4.5 / 13.5 = 1/3
// and 9 / 27 = 1/3. -96 gives 0 and 3 gives 1; gains outside that range land outside 0 to 1, so
// the caller must clamp.
float gainToNormalised (float x) noexcept
{
    if (x >= -6.0f)  return (x + 10.5f) / 13.5f;
    if (x >= -9.0f)  return (x + 15.0f) / 27.0f;
    if (x >= -18.0f) return (x + 27.0f) / 81.0f;
    return (x + 96.0f) / 702.0f;
}

// Inverse of gainToNormalised, split at the positions of -6, -9 and -18 dB; a segment changed in
// one must change in both. 0.5 gives 6.75 - 10.5 = -3.75 dB.
float gainFromNormalised (float v) noexcept
{
    constexpr float oneThird = 1.0f / 3.0f, twoNinths = 2.0f / 9.0f, oneNinth = 1.0f / 9.0f;
    if (v >= oneThird)  return 13.5f * v - 10.5f;
    if (v >= twoNinths) return 27.0f * v - 15.0f;
    if (v >= oneNinth)  return 81.0f * v - 27.0f;
    return 702.0f * v - 96.0f;
}
} // namespace tavrel::widgets

namespace
{
/** v with the given decimal places; a value that rounds to zero is written without a minus sign. */
juce::String fixed (float v, int decimals)
{
    if (std::abs (v) < 0.5f * std::pow (10.0f, (float) -decimals))
        v = 0.0f;
    return juce::String (v, decimals);
}

/** The integer part, truncated towards zero. A value a float's rounding left just short of a whole
    number (5.9999995 for 6) counts as that number; `scale` is the size of the values in play. */
juce::String integerPart (float v, float scale)
{
    // The nudge takes the sign of v, so it points away from zero on both sides. With a scale of
    // 100 it is 0.001: 5.9999995 becomes 6, while 5.99 still gives 5.
    const float nudge = std::copysign (1.0e-5f * scale, v);
    return juce::String ((juce::int64) std::trunc (v + nudge));
}

int textWidth (const juce::String& text, float fontSize)
{
    return (int) std::ceil (makeArialFont (fontSize).getStringWidthFloat (text));
}
} // namespace

//==============================================================================
OneWaySlider::OneWaySlider (const juce::String& nameToShow, float minimumValue, float maximumValue, float defaultInUnits,
                            int decimalPlaces, const juce::String& suffixText, float sliderWidth, bool nameIndented,
                            int numSteps, float size, float nameIndentReduction)
    : name (nameToShow), minimum (minimumValue), maximum (maximumValue), defaultValue (defaultInUnits),
      decimals (decimalPlaces), suffix (suffixText), width (sliderWidth), steps (numSteps), fontSize (size)
{
    setSize (juce::roundToInt (width), 40);

    const int valueWidth = textWidth ("-100.0dB", fontSize);
    valueLabel.setBounds (getWidth() - valueWidth, 0, valueWidth, 16);
    valueLabel.setBorderSize (juce::BorderSize<int> (0));
    valueLabel.setFont (makeArialFont (fontSize));
    valueLabel.setJustificationType (juce::Justification::centredRight);
    // One click opens the editor, and losing focus discards what was typed; VerticalGainSlider
    // passes false last and keeps it.
    valueLabel.setEditable (true, false, true);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    valueLabel.addListener (this);
    addAndMakeVisible (valueLabel);
    updateValueLabel();

    const int nameX = nameIndented ? juce::roundToInt (26.0f - nameIndentReduction) : 0;
    paramLabel.setBounds (nameX, 0, textWidth (name, fontSize), 16);
    paramLabel.setBorderSize (juce::BorderSize<int> (0));
    paramLabel.setFont (makeArialFont (fontSize));
    paramLabel.setJustificationType (juce::Justification::centredLeft);
    paramLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    paramLabel.setText (name, juce::dontSendNotification);
    addAndMakeVisible (paramLabel);

    setNormalisedValue (getDefaultNormalised(), true);
}

OneWaySlider::~OneWaySlider()
{
    // An edit still open when the slider goes applies nothing.
    valueLabel.removeListener (this);
    // The listener has to be gone by now, because closing the editor calls editorHidden, which
    // could still apply the typed number.
    valueLabel.hideEditor (true);
}

void OneWaySlider::setNormalisedValue (float v, bool notify)
{
    // jlimit lets NaN through, so it is caught first; a typed value on a range of zero width can
    // produce one as 0 / 0.
    if (std::isnan (v))
        v = 0.0f;
    v = juce::jlimit (0.0f, 1.0f, v);
    // Snapping after clamping keeps the result in 0 to 1. With 4 steps, 0.3 becomes round (1.2) /
    // 4 = 0.25. Zero steps means continuous movement.
    if (steps != 0)
        v = std::round ((float) steps * v) / (float) steps;
    value = v;
    updateValueLabel();
    repaint();
    if (notify)
        notifyListeners (value);
}

void OneWaySlider::updateValueLabel()
{
    const float u = getPlainValue();
    valueText = (decimals > 0 ? fixed (u, decimals) : integerPart (u, getScale())) + suffix;
    valueLabel.setColour (juce::Label::textColourId, disabled ? juce::Colour (disabledColour) : juce::Colours::white);
    valueLabel.setText (valueText, juce::dontSendNotification);
}

// Blocks the mouse and typing only: setNormalisedValue doesn't look at the flag, so code can still
// move a disabled slider.
void OneWaySlider::setDisabled (bool d)
{
    disabled = d;
    valueLabel.setEditable (! d, false, true);
    valueLabel.setColour (juce::Label::textColourId, d ? juce::Colour (disabledColour) : juce::Colours::white);
    repaint();
}

void OneWaySlider::setTooltip (const juce::String& text)
{
    paramLabel.setTooltip (text);
}

void OneWaySlider::paint (juce::Graphics& g)
{
    const auto componentWidth = (float) getWidth();
    g.setColour (juce::Colour (trackColour));
    g.fillRoundedRectangle (0.0f, 23.0f, componentWidth, 10.0f, 2.0f);

    const auto colour = juce::Colour (disabled ? disabledColour : fillColour);
    g.setColour (colour);
    const float filled = width * value;
    const bool roundRight = filled > width - 2.0f;
    fillRoundedRectCorners (g, 0.0f, 23.0f, filled, 10.0f, 2.0f, true, roundRight, true, roundRight);

    // A stepped slider centres the thumb on the step, except at the ends, where it stays inside the bar.
    const float margin = (steps != 0 && value != 0.0f && value != 1.0f) ? 0.0f : 18.0f;
    // Without steps the 18-pixel thumb travels width - 18 and stays inside the bar. On an inner
    // step it is centred: at width 200 and value 0.25, 50 - 9 = 41, so it spans 41 to 59.
    const float thumbX = (width - margin) * value - (margin == 0.0f ? 9.0f : 0.0f);
    g.setColour (disabled ? colour : juce::Colours::white);
    g.fillRoundedRectangle (thumbX, 34.0f, 18.0f, 5.0f, 1.0f);

    if (steps != 0)
    {
        g.setColour (juce::Colours::white);
        for (int i = 1; i < steps; ++i)
            g.fillRect ((int) ((float) i * componentWidth / (float) steps), 25, 1, 6);
    }
}

void OneWaySlider::resetToDefault()
{
    setNormalisedValue (getDefaultNormalised(), true);
}

void OneWaySlider::mouseDown (const juce::MouseEvent& e)
{
    // An alt-click resets without setting dragging, so moving the mouse before release doesn't
    // pull the value off the default.
    if (e.mods.isAltDown())
    {
        if (! disabled)
            resetToDefault();
        else
            dragging = false;
        return;
    }
    dragging = ! disabled;
}

void OneWaySlider::mouseDrag (const juce::MouseEvent& e)
{
    // Keeps the centre of an unstepped thumb under the pointer: at width 200, x = 100 gives 91 /
    // 182 = 0.5. Positions past either end are clamped by the setter.
    if (dragging)
        setNormalisedValue ((e.position.x - 9.0f) / (width - 18.0f), true);
}

void OneWaySlider::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void OneWaySlider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! disabled)
        resetToDefault();
}

void OneWaySlider::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (disabled)
        return;
    const float d = std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    setNormalisedValue (value + d / 10.0f, true);
}

// Leaves out the suffix because parseTypedValue would refuse it. On a two-way slider from -100 to
// 100, the label "30 L" opens for editing as -30.
juce::String OneWaySlider::editingText() const
{
    const float u = getPlainValue();
    return decimals > 0 ? fixed (u, decimals) : integerPart (u, getScale());
}

void OneWaySlider::labelTextChanged (juce::Label*)
{
    // The label took the editor's text as it closed; it shows the slider's value, typed or not.
    valueLabel.setText (valueText, juce::dontSendNotification);
}

void OneWaySlider::editorShown (juce::Label*, juce::TextEditor& editor)
{
    // Only what is typed in this edit counts: a number typed in an earlier one must not come back.
    typedText.clear();
    editCancelled = false;
    editor.setJustification (juce::Justification::centredRight);
    // Passing false sends no change message, so typedText stays empty until the user types.
    // Closing an untouched editor then counts as cancelled, and the value isn't replaced by its
    // rounded text.
    editor.setText (editingText(), false);
    editor.selectAll();
    editor.addListener (this);
}

void OneWaySlider::textEditorTextChanged (juce::TextEditor& editor)
{
    typedText = editor.getText();
}

// Needed besides the text comparison in editorHidden: without a suffix, the typed number may equal
// the label's own text, and the comparison would miss the cancel.
void OneWaySlider::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    // Told before the label, which then closes the edit.
    editCancelled = true;
}

void OneWaySlider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    // Escape, and a click elsewhere (which this label discards), put the label's own text back into the
    // editor before it closes: the edit is cancelled and the value stays, as on the gain slider.
    const bool cancelled = editCancelled || editor.getText() != typedText;
    // On a range of 0 to 200, typing 50 gives 0.25, and 300 gives 1.5, which the setter clamps to
    // 1. Refused or cancelled text only rewrites the label, without notifying.
    if (const auto number = cancelled ? std::nullopt : tavrel::widgets::parseTypedValue (typedText))
        setNormalisedValue ((*number - minimum) / (maximum - minimum), true);
    else
        setNormalisedValue (value, false);
}

//==============================================================================
TwoWaySlider::TwoWaySlider (const juce::String& nameToShow, float minimumValue, float maximumValue, float defaultInUnits,
                            int decimalPlaces, const juce::String& suffixText, float sliderWidth, bool nameIndented,
                            int numSteps, float size, float nameIndentReduction)
    : OneWaySlider (nameToShow, minimumValue, maximumValue, defaultInUnits, decimalPlaces, suffixText, sliderWidth,
                    nameIndented, numSteps, size, nameIndentReduction)
{
    // The base built its text before this class existed, in the one-way form.
    updateValueLabel();
}

void TwoWaySlider::updateValueLabel()
{
    // The letter shows the side, so the sign is dropped. From -100 to 100 with one decimal, 0.25
    // reads "50.0 L", while the centre and the ends read "0", "100 L" and "100 R".
    const float u = std::abs (getPlainValue());
    const bool whole = decimals == 0 || value == 0.0f || value == 0.5f || value == 1.0f;
    valueText = whole ? integerPart (u, getScale()) : fixed (u, decimals);
    if (value < 0.5f)
        valueText << " L";
    else if (value > 0.5f)
        valueText << " R";
    valueLabel.setColour (juce::Label::textColourId, disabled ? juce::Colour (disabledColour) : juce::Colours::white);
    valueLabel.setText (valueText, juce::dontSendNotification);
}

void TwoWaySlider::paint (juce::Graphics& g)
{
    const auto componentWidth = (float) getWidth();
    g.setColour (juce::Colour (trackColour));
    g.fillRoundedRectangle (0.0f, 23.0f, componentWidth, 10.0f, 2.0f);

    const auto colour = juce::Colour (disabled ? disabledColour : fillColour);
    g.setColour (colour);
    // The fill grows from the centre: at width 200 and value 0.25, b is -50 and the fill runs from
    // 50 to 100. Its outer corners are rounded only within 2 pixels of an end.
    const float b = (value - 0.5f) * width;
    const float x = width / 2.0f + (b < 0.0f ? b : 0.0f);
    const bool roundLeft = x < 2.0f;
    const bool roundRight = x >= 2.0f && b > width / 2.0f - 2.0f;
    fillRoundedRectCorners (g, x, 23.0f, std::abs (b), 10.0f, 2.0f, roundLeft, roundRight, roundLeft, roundRight);

    g.setColour (disabled ? colour : juce::Colours::white);
    g.fillRoundedRectangle ((width - 18.0f) * value, 34.0f, 18.0f, 5.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.fillRect (componentWidth * 0.5f - 0.5f, 25.0f, 1.0f, 6.0f);
}

//==============================================================================
VerticalGainSlider::VerticalGainSlider (int w, int track, int knob, int span, int labelAreaHeight)
    : width ((float) w), trackHeight ((float) track), knobDiameter ((float) knob), knobSpan ((float) span)
{
    setSize (w, labelAreaHeight + track);
    addAndMakeVisible (valueLabel);

    valueLabel.setBounds (0, track + 5, w, 22);
    valueLabel.setBorderSize (juce::BorderSize<int> (0));
    valueLabel.setFont (makeArialFont (8.75f));
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    valueLabel.setEditable (true, false, false);
    valueLabel.addListener (this);
    valueLabel.setTooltip ("Enter your master gain level in dB, or click on the meter to set the value.");
}

VerticalGainSlider::~VerticalGainSlider()
{
    valueLabel.removeListener (this);
    valueLabel.hideEditor (true);
}

// Unlike the setter in OneWaySlider this one doesn't clamp, so v must already lie in 0 to 1. Since
// y runs downwards, 1 puts the knob at 0 and 0 puts it at trackHeight - knobSpan, where the gain
// of -96 reads "-INF".
void VerticalGainSlider::setNormalisedValue (float v, bool notify)
{
    value = v;
    knobY = (trackHeight - knobSpan) * (1.0f - v);
    const float g = tavrel::widgets::gainFromNormalised (v);
    valueLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    valueLabel.setText (g > -96.0f ? fixed (g, 1) : juce::String ("-INF"), juce::dontSendNotification);
    repaint();
    if (notify)
        notifyListeners (value);
}

// The constructor body sets neither the knob position nor the text, so both are worked out here
// from the value when the fader is shown. The value doesn't change, hence no notification.
void VerticalGainSlider::visibilityChanged()
{
    if (isVisible())
        setNormalisedValue (value, false);
}

void VerticalGainSlider::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff282828));
    g.fillRoundedRectangle (0.0f, trackHeight + 7.0f, width, width, 2.0f);

    // The bar shows how far the knob stands from 0 dB.
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    const float barX = (width - 2.0f) / 2.0f;
    if (referenceY > knobY)
        g.fillRoundedRectangle (barX, knobY, 2.0f, referenceY - knobY, 2.0f);
    else if (referenceY < knobY)
        g.fillRoundedRectangle (barX, referenceY, 2.0f, knobY + knobDiameter - referenceY, 2.0f);

    g.setColour (juce::Colours::white);
    g.fillEllipse ((width - knobDiameter) / 2.0f, knobY, knobDiameter, knobDiameter);
}

void VerticalGainSlider::mouseDown (const juce::MouseEvent& e)
{
    dragging = e.position.y <= trackHeight;
}

void VerticalGainSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const float travel = trackHeight - knobSpan;
    // Inverse of the knob position in setNormalisedValue: with a track of 200 and a span of 20, y
    // = 55 gives p = 45 and a value of 1 - 45 / 180 = 0.75.
    const float p = juce::jlimit (0.0f, travel, e.position.y - knobSpan / 2.0f);
    setNormalisedValue (1.0f - p / travel, true);
}

void VerticalGainSlider::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void VerticalGainSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    setNormalisedValue (unityGain, true);
}

void VerticalGainSlider::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Only the direction counts, not the distance: 0.05 per event for a notched wheel, 0.005 for a
    // smooth one. Above -6 dB, 0.05 is 0.675 dB; in the lowest segment it is 35.1 dB.
    float step = wheel.deltaY > 0.0f ? 0.005f : -0.005f;
    if (! wheel.isSmooth)
        step *= 10.0f;
    setNormalisedValue (juce::jlimit (0.0f, 1.0f, value + step), true);
}

void VerticalGainSlider::labelTextChanged (juce::Label*)
{
    // The label took the editor's text as it closed; it shows the fader's value again.
    setNormalisedValue (value, false);
}

void VerticalGainSlider::editorShown (juce::Label*, juce::TextEditor& editor)
{
    editor.setCaretVisible (false);
    editor.setIndents (0, 0);
    editor.setJustification (juce::Justification::centredRight);
    editor.setText (valueLabel.getText(), false);
    textWhenOpened = valueLabel.getText();
}

void VerticalGainSlider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    const auto text = editor.getText();
    // The shown text is rounded to a tenth of a dB: taking it back unchanged would move the fader.
    if (text != textWhenOpened)
    {
        // Typing 6 maps to 16.5 / 13.5 = 1.22 and is clamped to 1, which is 3 dB. Text that can't
        // be parsed falls through to the last line and leaves the fader in place.
        if (const auto dB = tavrel::widgets::parseTypedValue (text))
        {
            setNormalisedValue (juce::jlimit (0.0f, 1.0f, tavrel::widgets::gainToNormalised (*dB)), true);
            return;
        }
    }
    setNormalisedValue (juce::jlimit (0.0f, 1.0f, value), false);
}
