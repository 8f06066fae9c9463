// The row of text tabs above the studio menu and the headphone menu.
#pragma once

#include "tavrel/widgets/AssetLookup.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** One tab of a SearchBar: its text and the span of the bar it answers clicks in. */
struct TabItem
{
    juce::String text;
    int x = 0;
    int width = 0;
};

/** Item texts written side by side, the selected one underlined in blue; optionally a settings icon item
    at the right end and a small round switch after the third item. A click on an item selects it and
    tells the bar's one listener. Message thread only. */
class SearchBar : public juce::Component, public juce::TextEditor::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** An item was selected, by a click or by setSelectedItem. */
        virtual void searchBarClicked (int index, SearchBar* bar) = 0;

        /** The result of a text search over names. These bars show no search field, so it never comes;
            implementers give it a body all the same. */
        virtual void searchResultsChanged (const juce::StringArray& matches, bool queryEmpty) = 0;
    };

    /** The settings icon, when asked for, is the asset library's path record settingsIconId; without the
        library the icon item is still there and clickable, only undrawn. */
    SearchBar (const juce::StringArray& labels, const tavrel::widgets::AssetLookup& assets, int height,
               bool withBypassSwitch, bool hasSettingsIcon);
    ~SearchBar() override;

    /** Selects item `index` and reports it, even when it is selected already; an index that names no item
        is ignored. */
    void setSelectedItem (int index);

    int getSelectedIndex() const noexcept { return selectedIndex; }
    const std::vector<TabItem>& getItems() const noexcept { return items; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static constexpr int settingsIconId = 149;
    static constexpr juce::uint32 underlineColour = 0xff0270ff;

private:
    void select (int index);

    std::vector<TabItem> items;
    int selectedIndex = 0;
    int previousIndex = 0; // the item before the last change; only the settings icon goes back to it
    const bool hasSettingsIcon;
    juce::Path settingsIcon;
    BypassButtonLookAndFeel bypassLookAndFeel { false };

public:
    /** Shown only when the constructor asks for it; the owner binds it to its parameter. */
    juce::TextButton bypassSwitch;
    /** Set by the owner, not owned. */
    Listener* listener = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBar)
};
