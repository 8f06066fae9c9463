/*
 * Lays out a row of text tabs, with an optional bypass switch after the third and an optional
 * settings icon at the right end, and reports selections to a listener. The constructor fixes the
 * position of each item; mouseDown and paint work from that same list, so hit areas, text and
 * underline agree. Clicks and setSelectedItem both end in select, which remembers the previous
 * selection for the icon's toggle.
 */
#include "tavrel/widgets/SearchBar.h"

#include "tavrel/widgets/Fonts.h"

#include <algorithm>

SearchBar::SearchBar (const juce::StringArray& labels, const tavrel::widgets::AssetLookup& assets, int height,
                      bool withBypassSwitch, bool hasIcon)
    : hasSettingsIcon (hasIcon)
{
    bypassSwitch.setLookAndFeel (&bypassLookAndFeel);
    setSize (hasSettingsIcon ? 317 : 230, height);

    const auto font = tavrel::widgets::arialFont (15.0f);
    int x = 0;
    for (const auto& label : labels)
    {
        const int w = font.getStringWidth (label);
        items.push_back ({ label, x, w });
        x += w + 20;
    }

    if (hasSettingsIcon)
    {
        settingsIcon = assets.getPath (settingsIconId);
        items.push_back ({ {}, 299, 18 });
    }

    // The switch follows the third item; a bar with fewer items has no place for it.
    if (withBypassSwitch && items.size() >= 3)
    {
        const auto& third = items[2];
        bypassSwitch.setBounds (third.x + third.width + 8, 0, 17, 17);
        bypassSwitch.setClickingTogglesState (true);
        addAndMakeVisible (bypassSwitch);

        // The switch takes 8 + 17 = 25 pixels, so later tabs move by 25 and keep a 20-pixel gap
        // after it. The icon is left out because it stays at 299, ending at the bar's right edge,
        // 317.
        const auto end = items.size() - (hasSettingsIcon ? 1u : 0u);
        for (size_t i = 3; i < end; ++i)
            items[i].x += 25;
    }
}

SearchBar::~SearchBar()
{
    // JUCE requires that a LookAndFeel is no longer in use when it is destroyed, so the switch
    // lets go of it first.
    bypassSwitch.setLookAndFeel (nullptr);
}

void SearchBar::select (int index)
{
    previousIndex = selectedIndex;
    selectedIndex = index;
    repaint();
    if (listener != nullptr)
        listener->searchBarClicked (index, this);
}

void SearchBar::setSelectedItem (int index)
{
    if (index < 0 || index >= (int) items.size())
        return;
    select (index);
}

void SearchBar::mouseDown (const juce::MouseEvent& e)
{
    const float x = e.position.x;
    // Only x counts, with both ends included; a click in the gap between two items finds nothing.
    const auto hit = std::find_if (items.begin(), items.end(), [x] (const TabItem& item) {
        return (float) item.x <= x && x <= (float) (item.x + item.width);
    });
    if (hit == items.end())
        return;

    int i = (int) std::distance (items.begin(), hit);
    const bool isIconItem = hasSettingsIcon && i == (int) items.size() - 1;
    // With tab 1 shown and the icon at 4, the first click stores 1 in previousIndex and selects 4;
    // the second turns 4 into 1 and selects that.
    if (isIconItem)
    {
        // A second click on the icon goes back to the tab shown before it.
        if (i == selectedIndex)
            i = previousIndex;
    }
    else if (i == selectedIndex)
    {
        return;
    }
    select (i);
}

void SearchBar::paint (juce::Graphics& g)
{
    if (items.empty())
        return;

    g.setColour (juce::Colours::white);
    g.setFont (tavrel::widgets::arialFont (15.0f));
    for (const auto& item : items)
        g.drawText (item.text, item.x, 0, item.width, 17, juce::Justification::centredLeft, true);

    if (items.size() >= 2 && selectedIndex >= 0 && selectedIndex < (int) items.size())
    {
        const auto& selected = items[(size_t) selectedIndex];
        g.setColour (juce::Colour (underlineColour));
        g.fillRect (selected.x, 23, selected.width, 2);
    }

    if (hasSettingsIcon && ! settingsIcon.isEmpty())
    {
        const auto& box = items.back();
        g.setColour (juce::Colours::white);
        g.fillPath (settingsIcon, settingsIcon.getTransformToScaleToFit ((float) box.x, 0.0f, (float) box.width,
                                                                         (float) box.width, true));
    }
}
