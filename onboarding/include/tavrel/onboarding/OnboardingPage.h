// What the four onboarding pages share: the busy state, the first-time test, the close cross, the
// offline text, the two layouts, the styled text lines, and the slot that owns one kind of request.
#pragma once

#include "tavrel/store/PersistenceManager.h"
#include "tavrel/widgets/GradientBackgroundComponent.h"
#include "tavrel/widgets/TextLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Draws each line in order: its colour, its font, its text in its rectangle with its justification,
    never shortened with an ellipsis. */
void drawTextLines (juce::Graphics& g, const std::vector<TextLine>& lines);

/** The grey close cross of the onboarding pages: 20 x 20 with its top-right corner at (940, 40), on top. */
class OnboardingCloseButton : public juce::ShapeButton
{
public:
    OnboardingCloseButton();

    static constexpr juce::uint32 colour = 0xff777777;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingCloseButton)
};

/** One kind of request of a page. A request object runs one request per start; when the previous one
    is still winding down (its result may already be handled while its thread has not quite ended), a
    new request gets a fresh object, so the inputs of a running request are never written. Replacing or
    abandoning an object cancels its transfer: its destructor returns within a few tens of milliseconds
    and its result, if still queued, is dropped. */
template <typename ThreadType>
class RequestSlot
{
public:
    /** The object for the next request; set its inputs and callback, then start it. */
    ThreadType& next()
    {
        if (thread->isThreadRunning())
            thread = std::make_unique<ThreadType>();
        return *thread;
    }

    /** Marks the request abandoned and clears its store pointer; the owner does this before it goes. */
    void abandon() { thread->abandon(); }

    bool isRunning() const { return thread->isThreadRunning(); }

private:
    std::unique_ptr<ThreadType> thread = std::make_unique<ThreadType>();
};

/** The base of the four pages. */
class OnboardingPage : public GradientBackgroundComponent
{
public:
    OnboardingPage (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& store);

    /** Busy from the start of a request until its result has been handled: the page's controls are
        disabled, the cursor waits, and its buttons do nothing. */
    void setBusy (bool shouldBeBusy);
    bool isBusy() const noexcept { return busy; }

    /** Whether the stored user of this page's userId was registered while the store held no user. */
    bool isFirstTimeUser() const;

    /** A first-time user who holds no stored profile yet, that is, one still registering: the close
        cross sends that user back to the e-mail page, which removes the record. The first user of a
        machine stays a first-time user until registered again; once that user's profile is stored (and
        a new image or a profile update is asked for from the user menu), no page may remove it. */
    bool isRegisteringFirstTimeUser() const;

    /** The normal or the compact value, by this page's layout. */
    int pick (int normal, int compactValue) const noexcept { return compact ? compactValue : normal; }

    OnboardingCloseButton closeButton;

protected:
    /** Enables or disables the controls that the busy state covers. */
    virtual void enableControls (bool enabled) = 0;

    /** Asks the manager for another page (posted by the manager; handled after this handler returns). */
    void requestPage (const juce::String& id, View view, bool userFlag);

    PersistenceManager* const store;

private:
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingPage)
};
