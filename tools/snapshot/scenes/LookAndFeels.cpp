// The button styles side by side: each in its normal, over, down and disabled states, and toggled on where
// the style draws the toggle state.
#include "../Scenes.h"

#include "tavrel/widgets/ButtonLookAndFeels.h"

namespace
{
/** A text button drawn by a style of its own, in a fixed state. */
class Specimen : public juce::Component
{
public:
    // The state number is the column index of the sheet: 1 is over, 2 down, 3 disabled and 4
    // toggled on. Any other value, 0 included, leaves the button in its normal state.
    Specimen (std::unique_ptr<juce::LookAndFeel> style, int width, int height, const juce::String& name,
              const juce::String& text, int state)
        : lookAndFeel (std::move (style))
    {
        setSize (width, height);
        button.setName (name);
        button.setButtonText (text);
        // A style that filled its button from these colour ids would stand out as magenta in the
        // picture.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::magenta); // must never show
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::magenta);
        button.setLookAndFeel (lookAndFeel.get());
        // This needs the setSize above, since before it the local bounds are empty and the button
        // would have no area to draw in.
        button.setBounds (getLocalBounds());
        addAndMakeVisible (button);
        switch (state)
        {
            case 1: button.setState (juce::Button::buttonOver); break;
            case 2: button.setState (juce::Button::buttonDown); break;
            case 3: button.setEnabled (false); break;
            case 4: button.setToggleState (true, juce::dontSendNotification); break;
            default: break;
        }
    }
    // A JUCE LookAndFeel must not be destroyed while a component still uses it, so the button lets
    // go of the style first.
    ~Specimen() override { button.setLookAndFeel (nullptr); }

private:
    // setLookAndFeel takes no ownership, so this member keeps the style alive. It is declared
    // before the button and is therefore destroyed after it.
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::TextButton button;
};

struct Row
{
    const char* caption;
    // A factory rather than a finished style, because each specimen owns its own: the sheet calls
    // it once per column, four or five times a row.
    std::function<std::unique_ptr<juce::LookAndFeel>()> make;
    int width, height;
    juce::String name, text;
    // Adds the fifth column, "on", to this row.
    bool toggles;
};

// The arguments are captured by value, so the returned function can be called repeatedly after
// maker has returned. For example, maker<BlueButtonLookAndFeel> (11.5f, 10.0f) builds a new style
// with 11.5 and 10 at each call.
template <typename T, typename... Args>
std::function<std::unique_ptr<juce::LookAndFeel>()> maker (Args... args)
{
    return [=] { return std::make_unique<T> (args...); };
}

snapshot::Add add { "widgets/look-and-feels", "every button style: normal, over, down, disabled, on", [] {
    const Row rows[] = {
        { "Blue 11.5 / 10", maker<BlueButtonLookAndFeel> (11.5f, 10.0f), 110, 24, "Help", "Help", false },
        { "Blue, Email Support", maker<BlueButtonLookAndFeel> (11.5f, 10.0f), 110, 24, "Email Support", "Email Support", false },
        { "Bypass", maker<BypassButtonLookAndFeel> (false), 17, 17, {}, {}, true },
        { "Bypass inverted", maker<BypassButtonLookAndFeel> (true), 17, 17, {}, {}, true },
        { "Square", maker<SquareButtonLookAndFeel>(), 110, 24, "Reset", "Reset", false },
        { "Zantomi", maker<ZantomiButtonLookAndFeel>(), 60, 24, {}, {}, true },
        { "ZantomiLayer", maker<ZantomiLayerButtonLookAndFeel>(), 110, 30, "OK", "OK", false },
        { "Gray", maker<GrayButtonLookAndFeel>(), 110, 24, "Hide", "Hide", false },
        { "LightGray", maker<LightGrayButtonLookAndFeel>(), 110, 24, "Log out", "Log out", false },
        { "LightGray larger text", maker<LightGrayButtonWithLargerTextLookAndFeel>(), 24, 24, "+", "+", false },
        { "Meter", maker<MeterButtonLookAndFeel>(), 40, 20, "LUFS", "LUFS", true },
        { "Tutorial 11.5 / 10", maker<TutorialButtonLookAndFeel> (11.5f, 10.0f), 110, 24, "Skip", "Skip", false },
        { "Yellow", maker<YellowButtonLookAndFeel>(), 110, 24, "Upgrade", "Upgrade", false },
        { "Promo", maker<PromoButtonLookAndFeel>(), 140, 24, "Promo", "Get the personal profile now", false },
        { "BlueOB", maker<BlueButtonOBLookAndFeel>(), 110, 34, "Begin", "Begin", false },
        { "BlueOB_v2", maker<BlueButtonOBLookAndFeel_v2>(), 110, 40, "Next", "Next", false },
        { "GrayOB", maker<GrayButtonOBLookAndFeel>(), 110, 34, "Back", "Back", false },
        { "GrayOB_v2", maker<GrayButtonOBLookAndFeel_v2>(), 110, 40, "Resend PIN", "Resend PIN", false },
        { "TransparentOB", maker<TransparentButtonOBLookAndFeel>(), 110, 34, "Later", "Later", false },
    };
    const char* states[] = { "normal", "over", "down", "disabled", "on" };

    const int rowHeight = 60, columnWidth = 160;
    // Starts with the 30 pixels above the first row. A row takes 60 pixels, or its button's height
    // plus 28 if that is more: a 24 high button gives 60, a 34 high one 62 and a 40 high one 68.
    int sheetHeight = 30;
    for (const auto& row : rows)
        sheetHeight += std::max (rowHeight, row.height + 28);
    // The width has room for five columns, 20 + 5 * 160 = 820, although rows that don't toggle
    // leave the last one empty.
    auto sheet = std::make_unique<snapshot::Sheet> (20 + 5 * columnWidth, sheetHeight);
    int y = 30;
    for (const auto& row : rows)
    {
        for (int s = 0; s < (row.toggles ? 5 : 4); ++s)
            sheet->place (std::make_unique<Specimen> (row.make(), row.width, row.height, row.name, row.text, s),
                          20 + s * columnWidth, y,
                          s == 0 ? juce::String (row.caption) + ": " + states[s] : juce::String (states[s]));
        // Must advance by the same amount as the height sum above, or the last rows would not fit
        // the sheet.
        y += std::max (rowHeight, row.height + 28);
    }
    return sheet;
} };
} // namespace
