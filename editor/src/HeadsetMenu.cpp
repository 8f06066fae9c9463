/*
 * Shows the current headphone in a header bar that opens into category tabs and a card list.
 * Opening selects the tab matching the current card's type, and the tab's callback filters the
 * list. Picking a card comes back through cardSelected, which stores it and closes the menu.
 * Filtering and list rebuilds change the list's height, so they are followed by updateMenuLayout.
 * The menu's own normalised value is the EQ bypass; the chosen model travels through the list's
 * value.
 */
#include "tavrel/editor/HeadsetMenu.h"

#include "tavrel/widgets/Fonts.h"

HeadsetMenu::HeadsetMenu (AssetAccess* models, const tavrel::widgets::AssetLookup& assets, VormelHeadsets& collection,
                          int maximumHeight)
    : backgroundImage (assets.getImage (backgroundImageId)),
      arrow (assets.getPath (arrowGlyphId)),
      tabs (collection.getCategories(), assets, 32, false, false),
      list (collection, models, assets),
      maxHeight (maximumHeight)
{
    setSize (HeadsetInfo::width, closedHeight);

    tabs.setTopLeftPosition (15, 73);
    tabs.listener = this;
    addChildComponent (tabs);

    list.getViewport().setTopLeftPosition (0, listTop);
    addChildComponent (list.getViewport());

    // Runs whenever the list's value finds a card, with or without notification, so a value set
    // from outside also closes an open menu.
    list.cardSelected = [this] (HeadsetInfo& card) {
        currentCard = &card;
        setMenuOpen (false);
    };
    list.listChanged = [this] { updateMenuLayout(); };
}

HeadsetMenu::~HeadsetMenu()
{
    // The tabs and the list are destroyed after this body; clearing the links keeps them from
    // calling into a menu that is being torn down.
    tabs.listener = nullptr;
    list.cardSelected = nullptr;
    list.listChanged = nullptr;
}

void HeadsetMenu::updateMenuLayout()
{
    const int full = list.getHeight() + listTop;
    int height = closedHeight;
    // A short list shrinks the menu to its cards; a long one stops at the limit and scrolls.
    if (menuOpen)
        height = juce::jmin (full, controlsShown && studioShown ? maxHeight : listLimit);
    setSize (HeadsetInfo::width, height);
    list.getViewport().setSize (HeadsetInfo::width, juce::jmax (0, height - listTop));
}

void HeadsetMenu::setMenuOpen (bool open)
{
    menuOpen = open;
    // This pass still measures the previous filter's cards; when opening, searchBarClicked lays
    // out again after filtering.
    updateMenuLayout();
    tabs.setVisible (open);
    list.getViewport().setVisible (open);

    if (open)
    {
        // The first tab is used when there is no current card or its type matches no tab.
        int index = 0;
        if (const auto* card = getCurrentCard())
        {
            const auto& items = tabs.getItems();
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].text == card->getType())
                {
                    index = (int) i;
                    break;
                }
        }
        tabs.setSelectedItem (index); // tells searchBarClicked, which filters the list
    }
    repaint();
}

void HeadsetMenu::setNormalisedValue (float value, bool notify)
{
    // Any non-zero value counts as bypassed, 0.3 as much as 1.
    bypassed = value != 0.0f; // not-a-number compares unequal: on
    repaint();
    if (notify)
        notifyListeners (getNormalisedValue());
}

void HeadsetMenu::mouseDown (const juce::MouseEvent& e)
{
    // Only the header toggles the menu; without this test, a click beside the tabs would close it.
    if (e.getPosition().y <= closedHeight)
        setMenuOpen (! menuOpen);
}

void HeadsetMenu::searchBarClicked (int index, SearchBar* bar)
{
    if (bar == nullptr || index < 0 || index >= (int) bar->getItems().size())
        return;
    // If no card matches the tab's text, filterHeadsets falls back to the "Other Headphones"
    // brand.
    list.filterHeadsets ({ bar->getItems()[(size_t) index].text }, false);
    updateMenuLayout();
}

void HeadsetMenu::searchResultsChanged (const juce::StringArray& matches, bool queryEmpty)
{
    list.filterHeadsets (matches, queryEmpty);
    updateMenuLayout();
}

void HeadsetMenu::paint (juce::Graphics& g)
{
    if (menuOpen)
        g.fillAll (juce::Colour (26, 26, 26).withAlpha (0.8f));

    g.setColour (juce::Colours::white);
    float x = 102.0f;

    if (const auto* card = getCurrentCard())
    {
        const auto font = tavrel::widgets::arialFont (16.0f);
        const int w = font.getStringWidth (card->getName());
        // Places the arrow 7 pixels after the name, which starts at 95: a name 120 wide ends at
        // 215 and gives x = 222.
        x = (float) (w + 102);
        g.setFont (font);
        g.drawText (card->getName(), 95, 23, w, 17, juce::Justification::centredLeft, true);

        g.setOpacity (bypassed ? 0.7f : 1.0f);
        if (backgroundImage.isValid())
            g.drawImage (backgroundImage, { 17.0f, 3.0f, 57.0f, 57.0f }, juce::RectanglePlacement::stretchToFit);
        g.setOpacity (bypassed ? 0.4f : 1.0f);
        if (card->getModelImage().isValid())
            g.drawImage (card->getModelImage(), { 15.0f, 2.0f, 61.0f, 61.0f }, juce::RectanglePlacement::stretchToFit);
    }

    if (! arrow.isEmpty())
    {
        auto transform = arrow.getTransformToScaleToFit (x, 28.5f, 6.0f, 6.0f, true);
        // Turns the arrow upside down in place: x + 3 and 31.5 are the centre of its 6 by 6 box,
        // whose top is 28.5.
        if (menuOpen)
            transform = transform.rotated (juce::MathConstants<float>::pi, x + 3.0f, 31.5f);
        g.setColour (juce::Colours::white);
        g.fillPath (arrow, transform);
    }

    // Drawn last because the pill starts at x 62 and overlaps the headphone picture, which reaches
    // to 76.
    if (bypassed)
    {
        g.setColour (juce::Colour (bypassPillColour));
        g.fillRoundedRectangle (62.0f, 6.0f, 56.0f, 14.0f, 7.0f);
        g.setColour (juce::Colours::black);
        g.setFont (tavrel::widgets::arialFont (8.0f));
        g.drawSingleLineText ("EQ Bypassed", 68, 16);
    }
}
