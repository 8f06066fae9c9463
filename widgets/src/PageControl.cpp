/*
 * Draws a pill-shaped selector in one of two forms: a switch between two labelled choices, or a
 * row of numbered pages. Mouse events change a PageButton's own state, and releasing the mouse on
 * one that isn't selected runs its onClick, which leads to PageControl::select. That method resets
 * the buttons so that at most one is selected, then tells the listeners through pageChanged or
 * switchChanged, depending on the multiPage flag set at construction.
 */
#include "tavrel/widgets/PageControl.h"

#include "tavrel/widgets/Fonts.h"

PageButton::PageButton (const juce::String& t, int initialState) : text (t), state (initialState) {}

void PageButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const juce::Rectangle<float> pill (1.0f, 1.0f, w - 2.0f, 13.0f);

    if (state == selected)
        g.setColour (juce::Colour (0xff006fff));
    else if (state == hovered || state == pressed)
        g.setColour (juce::Colour (154, 154, 155).withAlpha (0.5f));
    else
        g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (pill, 7.5f);

    if (state == hovered || state == pressed)
    {
        // Hovering and pressing share one fill, so the outline colour alone tells them apart.
        g.setColour (state == hovered ? juce::Colour (0xff9a9a9b) : juce::Colours::white);
        g.drawRoundedRectangle (pill, 7.5f, 1.0f);
    }

    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (10.0f));
    g.drawText (text, juce::Rectangle<int> (0, 0, getWidth(), 15), juce::Justification::centred, true);
}

void PageButton::setState (int newState)
{
    state = newState;
    repaint();
}

void PageButton::mouseEnter (const juce::MouseEvent&)
{
    if (state != selected)
        setState (hovered);
}

void PageButton::mouseExit (const juce::MouseEvent&)
{
    if (state != selected)
        setState (normal);
}

void PageButton::mouseDown (const juce::MouseEvent&)
{
    if (state != selected)
        setState (pressed);
}

void PageButton::mouseUp (const juce::MouseEvent&)
{
    // A click on the button already selected ends here, so listeners hear nothing from it.
    if (state == selected)
        return;
    setState (selected);
    if (onClick)
        onClick();
}

PageControl::PageControl (int height, const juce::StringArray& labels) : studioHeight (height), multiPage (false)
{
    const auto font = makeArialFont (10.0f);
    int x = 64;
    for (int i = 0; i < 2; ++i)
    {
        // The extra 12 pixels leave 6 on each side of the centred label. StringArray returns an
        // empty string for a missing label, which gives a button 12 pixels wide.
        const int w = font.getStringWidth (labels[i]) + 12;
        auto& button = buttons[(size_t) i];
        button = std::make_unique<PageButton> (labels[i], i == 0 ? PageButton::selected : PageButton::normal);
        button->setBounds (x, 4, w, 15);
        button->onClick = [this, i] { select (i); };
        addAndMakeVisible (*button);
        x += w;
    }
    setSize (115, 23);
}

PageControl::PageControl (int height) : studioHeight (height), multiPage (true)
{
    setBounds (453, studioHeight - 36, 109, 23);
    for (int i = 0; i < maxPages; ++i)
    {
        auto& button = buttons[(size_t) i];
        button = std::make_unique<PageButton> (juce::String (i + 1), i == 0 ? PageButton::selected : PageButton::normal);
        button->setBounds (45 + 20 * i, 4, 20, 15);
        button->onClick = [this, i] { select (i); };
        // addChildComponent adds the button hidden; the next line shows the first three, which
        // span x = 45 to 105 inside the 109-pixel width.
        addChildComponent (*button);
        button->setVisible (i < 3);
    }
}

PageControl::~PageControl()
{
    listeners.clear();
    for (auto& button : buttons)
        button.reset();
}

void PageControl::addListener (Listener* listener)
{
    listeners.add (listener);
}

void PageControl::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void PageControl::select (int index)
{
    // Empty slots are skipped, since the switch form fills only two. An index that matches no
    // button leaves none selected and is still passed to the listeners.
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        if (auto* button = buttons[i].get())
        {
            button->state = (int) i == index ? PageButton::selected : PageButton::normal;
            button->repaint();
        }
    }

    // A listener may delete this control from its callback (closing the view it sits on).
    juce::Component::BailOutChecker checker (this);
    if (multiPage)
        listeners.callChecked (checker, [this, index] (Listener& l) { l.pageChanged (*this, index); });
    else
        listeners.callChecked (checker, [this, index] (Listener& l) { l.switchChanged (*this, index); });
}

void PageControl::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // Left edge of the black inset behind the buttons, which stops 2 pixels short of the right
    // edge: 43 to 107 for pages.
    const float x0 = multiPage ? 43.0f : 64.0f;

    g.setColour (juce::Colour (0xff404040));
    g.fillRoundedRectangle (0.0f, 0.0f, w, 23.0f, 11.5f);
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (x0, 2.0f, w - x0 - 2.0f, 19.0f, 9.5f);

    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (10.0f));
    g.drawText (multiPage ? "Page" : "Zantomi", juce::Rectangle<float> (10.0f, 0.0f, x0 - 10.0f, 23.0f),
                juce::Justification::centred, true);
}
