/*
 * Stacks the catalog's studios in a scrolling list and keeps one of them selected. A click or an
 * outside value ends in setNormalisedValue, which finds the studio holding that room, remembers
 * the room for it and, when the studio differs from the last, updates the marks and calls
 * onStudioChanged before any listeners are told. The studios are borrowed from the catalog, so the
 * destructor takes back the pointers given to them.
 */
#include "tavrel/editor/StudioInfoPanel.h"

StudioInfoPanel::StudioInfoPanel (ProductCollection<StudioInfo>& catalog)
    : studios (catalog.getItems()), maxValue (catalog.getMaxValue())
{
    viewport.setViewedComponent (this, false);
    viewport.setScrollBarsShown (true, false);
    viewport.getVerticalScrollBar().setLookAndFeel (&scrollBarLookAndFeel);
    viewport.setScrollBarThickness (scrollBarLookAndFeel.getDefaultScrollbarWidth());

    for (size_t j = 0; j < studios.size(); ++j)
    {
        auto* studio = studios[j];
        // Until a room is picked, a studio opens at its first one.
        rememberedRoom.push_back (studio->firstIndex);
        studio->scrollBar = &viewport.getVerticalScrollBar();
        studio->onClick = [this] (int id) {
            // Read at click time, so a studio comes back with its last room: after room 7 in a
            // studio that starts at 5, a later click returns to 7.
            if (juce::isPositiveAndBelow (id, (int) rememberedRoom.size()))
                setNormalisedValue ((float) rememberedRoom[(size_t) id] / 127.0f, true);
        };
        studio->setTopLeftPosition (0, 60 * (int) j);
        addAndMakeVisible (studio);
    }
    setSize (287, 60 * (int) studios.size());
}

StudioInfoPanel::~StudioInfoPanel()
{
    onStudioChanged = nullptr;
    // The catalog's studios outlive the window: none may keep a pointer into this panel.
    for (auto* studio : studios)
    {
        studio->onClick = nullptr;
        studio->scrollBar = nullptr;
        removeChildComponent (studio);
    }
    viewport.setViewedComponent (nullptr, false);
    viewport.getVerticalScrollBar().setLookAndFeel (nullptr);
}

int StudioInfoPanel::studioOf (int g) const
{
    // Needs the studios in rising firstIndex order; what none of the later ones claims falls to
    // studio 0.
    for (int n = (int) studios.size() - 1; n >= 1; --n)
        if (studios[(size_t) n]->firstIndex <= g)
            return n;
    return 0;
}

void StudioInfoPanel::setNormalisedValue (float v, bool notify)
{
    value = v;
    const int g = juce::roundToInt (v * 127.0f);
    if (g < 0 || (float) g > maxValue || studios.empty())
        return;

    const int s = studioOf (g);
    rememberedRoom[(size_t) s] = g;
    if (s != selectedStudio)
    {
        selectedStudio = s;
        for (int i = 0; i < (int) studios.size(); ++i)
        {
            studios[(size_t) i]->state = i == s ? SpeakerInfo::selected : SpeakerInfo::normal;
            studios[(size_t) i]->repaint();
        }
        // Tooltips depend on selectedStudio, so they are redone after it has changed.
        if (locked)
            updateTooltips();
        if (onStudioChanged)
            onStudioChanged (studios[(size_t) s], notify);
    }

    if (notify)
        notifyListeners (value);
}

void StudioInfoPanel::setStudioLock (bool roomSimulationOff)
{
    locked = roomSimulationOff;
    for (auto* studio : studios)
    {
        studio->disabled = roomSimulationOff;
        studio->repaint();
    }
    updateTooltips();
    repaint();
}

void StudioInfoPanel::updateTooltips()
{
    for (int i = 0; i < (int) studios.size(); ++i)
    {
        auto* studio = studios[(size_t) i];
        studio->setTooltip (studio->disabled && i != selectedStudio ? lockedTooltip : "");
    }
}

// Runs after the children are painted, so the shade covers the studio items too.
void StudioInfoPanel::paintOverChildren (juce::Graphics& g)
{
    if (locked)
        g.fillAll (juce::Colours::black.withAlpha (0.6f));
}
