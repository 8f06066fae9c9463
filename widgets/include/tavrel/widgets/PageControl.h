// A small pill-shaped selector: a two-option switch with a caption, or a row of numbered page buttons.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/** One option of a PageControl. A selected button ignores the mouse; releasing a pressed one selects
    it wherever the mouse is released. */
class PageButton : public juce::Component
{
public:
    enum State
    {
        selected = 0,
        hovered = 1,
        pressed = 2,
        normal = 3
    };

    PageButton (const juce::String& text, int state);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::String text;
    int state = normal;
    std::function<void()> onClick;

    /** The owner marks which option of a switch is on (selected or normal) without a click. */
    void setState (int newState);

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageButton)
};

class PageControl : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A page button was clicked (page form). */
        virtual void pageChanged (PageControl& control, int index) = 0;
        /** An option was clicked (switch form); index 0 is the first option. */
        virtual void switchChanged (PageControl& control, int index) = 0;
    };

    /** The switch form: two options labelled labels[0] and labels[1], captioned "Zantomi", 115 x 23; the
        first option starts selected. */
    PageControl (int studioHeight, const juce::StringArray& labels);

    /** The page form: seven page buttons 1 to 7 (the first three visible) captioned "Page", 109 x 23 at
        (453, studioHeight - 36); page 1 starts selected. */
    explicit PageControl (int studioHeight);

    ~PageControl() override;

    void paint (juce::Graphics& g) override;

    /** Listeners may remove themselves, or others, from inside their callback. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    static constexpr int maxPages = 7;

    std::array<std::unique_ptr<PageButton>, maxPages> buttons; // the switch form fills the first two
    int pageCount = maxPages; // kept by the owner in step with what it shows
    const int studioHeight;
    const bool multiPage;

private:
    void select (int index);

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageControl)
};
