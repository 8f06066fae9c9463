/*
 * Gives the onboarding pages their common ground: drawing of fixed text lines, the close cross,
 * the busy state and lookups in the user store. A derived page such as ScanQRComponent calls
 * setBusy around its background requests and leaves through requestPage, which hands the next view
 * to the page callback.
 */
#include "tavrel/onboarding/OnboardingPage.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/widgets/SmallButtons.h"

void drawTextLines (juce::Graphics& g, const std::vector<TextLine>& lines)
{
    for (const auto& line : lines)
    {
        g.setColour (line.colour);
        g.setFont (line.font);
        g.drawText (line.text, line.x, line.y, line.width, line.height, juce::Justification (line.justification), false);
    }
}

OnboardingCloseButton::OnboardingCloseButton()
    : juce::ShapeButton ({}, juce::Colour (colour), juce::Colour (colour).brighter (0.4f),
                         juce::Colour (colour).darker (0.4f))
{
    setShape (makeCloseCrossShape(), false, true, false);
    setBounds (940 - 20, 40, 20, 20);
    setAlwaysOnTop (true);
}

// Only the address of the store is kept, so the store must outlive the page.
OnboardingPage::OnboardingPage (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& s)
    : GradientBackgroundComponent (assets, totalHeight, juce::String (tavrel::Settings::current().productUrl)),
      store (&s)
{
}

void OnboardingPage::setBusy (bool shouldBeBusy)
{
    busy = shouldBeBusy;
    enableControls (! busy);
    setMouseCursor (busy ? juce::MouseCursor::WaitCursor : juce::MouseCursor::NormalCursor);
}

bool OnboardingPage::isFirstTimeUser() const
{
    UserRecord record;
    return store->findUserRecord (userId, record) && record.isFirstTimeUser;
}

// A user without a record gives false here, just as in isFirstTimeUser; an empty hrtf_id is what
// marks the registration as still open.
bool OnboardingPage::isRegisteringFirstTimeUser() const
{
    UserRecord record;
    return store->findUserRecord (userId, record) && record.isFirstTimeUser && record.hrtf_id.isEmpty();
}

void OnboardingPage::requestPage (const juce::String& id, View view, bool userFlag)
{
    if (pageCallback)
        pageCallback (id, view, juce::MemoryBlock(), userFlag);
}
