// The program's button styles. Each fixes its own palette, corner and font and draws nothing else
// differently from the framework's V4 look; none of them uses the colour the framework hands to
// drawButtonBackground, so a button's own background colour never shows. The components that use a style
// own it and reset their buttons' look-and-feel before it goes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Arial at a fixed size and weight for every text button, whatever the button's height. */
class HelveticaButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** bold: non-zero for bold. */
    HelveticaButtonLookAndFeel (float fontSize, int bold);

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

protected:
    float fontSize;
    int bold;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelveticaButtonLookAndFeel)
};

/** The blue action button. A button named "Email Support" carries a white envelope at its left and its
    text starts right of it. */
class BlueButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    BlueButtonLookAndFeel (float cornerSize, float fontSize);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    /** The component name that asks for the envelope and the wider left indent. */
    static constexpr const char* emailSupportName = "Email Support";
    static constexpr int emailSupportTextIndent = 25;

protected:
    float cornerSize;
    juce::Path envelope; // already scaled to where it is drawn

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlueButtonLookAndFeel)
};

/** The small round on/off switch: a blue dot, or a red stroke through it when struck. Struck means the
    toggle state differs from `invert`, so one style serves bypass switches (struck when on) and on
    switches (struck when off). */
class BypassButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    explicit BypassButtonLookAndFeel (bool invert);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

protected:
    bool invert;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassButtonLookAndFeel)
};

/** An outline-only button with small corners. */
class SquareButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    SquareButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SquareButtonLookAndFeel)
};

/** A pill switch: filled when on, outlined when off, with a knob that stays centred and only changes
    colour. */
class ZantomiButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    ZantomiButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantomiButtonLookAndFeel)
};

/** The amber button of the room-simulation strip: darker while pressed, brighter under the mouse. */
class ZantomiLayerButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    ZantomiLayerButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

protected:
    juce::Colour outlineColour { 0xffdc9f00 };
    juce::Colour fillColour { 0xff5c4301 };
    float cornerSize = 10.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantomiLayerButtonLookAndFeel)
};

class GrayButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    GrayButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrayButtonLookAndFeel)
};

/** A translucent white pill. */
class LightGrayButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    LightGrayButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LightGrayButtonLookAndFeel)
};

/** The translucent white pill with Arial 15 text (for "+" and "-"). */
class LightGrayButtonWithLargerTextLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    LightGrayButtonWithLargerTextLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LightGrayButtonWithLargerTextLookAndFeel)
};

/** The level meter's small toggle buttons: blue when on. */
class MeterButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    MeterButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterButtonLookAndFeel)
};

/** The tutorial's translucent buttons. */
class TutorialButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    TutorialButtonLookAndFeel (float cornerSize, float fontSize);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

protected:
    float cornerSize;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TutorialButtonLookAndFeel)
};

class YellowButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    YellowButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YellowButtonLookAndFeel)
};

/** A headphone card's promotion strip: a plain light rectangle with black text at its left, leaving room
    at its right end for the card's link glyph. */
class PromoButtonLookAndFeel : public HelveticaButtonLookAndFeel
{
public:
    PromoButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override;

protected:
    juce::Font font;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromoButtonLookAndFeel)
};

/** The onboarding pages' buttons all write in Arial Regular 15. */
class ButtonComponentCommonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ButtonComponentCommonLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonComponentCommonLookAndFeel)
};

class BlueButtonOBLookAndFeel : public ButtonComponentCommonLookAndFeel
{
public:
    BlueButtonOBLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlueButtonOBLookAndFeel)
};

class BlueButtonOBLookAndFeel_v2 : public ButtonComponentCommonLookAndFeel
{
public:
    BlueButtonOBLookAndFeel_v2() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlueButtonOBLookAndFeel_v2)
};

class GrayButtonOBLookAndFeel : public ButtonComponentCommonLookAndFeel
{
public:
    GrayButtonOBLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrayButtonOBLookAndFeel)
};

class GrayButtonOBLookAndFeel_v2 : public ButtonComponentCommonLookAndFeel
{
public:
    GrayButtonOBLookAndFeel_v2() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrayButtonOBLookAndFeel_v2)
};

/** A grey-framed, dark translucent button. */
class TransparentButtonOBLookAndFeel : public ButtonComponentCommonLookAndFeel
{
public:
    TransparentButtonOBLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentButtonOBLookAndFeel)
};
