/*
 * Shows a row of selectable tiles and ties it to one normalised value. The tiles are either a
 * fixed set built from labels and owned here, or the speakers of the studio last passed to
 * showStudio, which belong to the catalog and are only borrowed. A click turns the tile's index
 * into a value; setNormalisedValue turns a value back into an index, marks the matching tile and
 * tells the listeners if asked.
 */
#include "tavrel/editor/SpeakerInfoPanel.h"

#include <cmath>

SpeakerInfoPanel::SpeakerInfoPanel (const juce::StringArray& labels)
    : maxValue ((float) (labels.size() / 2 - 1)), scale ((float) (labels.size() / 2 - 1))
{
    // Labels come in pairs of brand and model, so eight strings give four tiles; an odd last
    // string is dropped.
    const int n = labels.size() / 2;
    for (int k = 0; k < n; ++k)
    {
        auto tile = std::make_unique<SpeakerInfo>();
        tile->textOnly = true;
        tile->index = k;
        tile->brand = labels[2 * k];
        tile->model = labels[2 * k + 1];
        // Four tiles fill the panel exactly: the last one starts at 243 and ends at 320.
        tile->setBounds (81 * k, 0, 77, 40);
        tile->onClick = [this] (int i) { tileClicked (i); };
        addAndMakeVisible (*tile);
        tiles.push_back (std::move (tile));
    }
    setSize (320, 40);

    viewport.setViewedComponent (this, false);
    viewport.getHorizontalScrollBar().setLookAndFeel (&scrollBarLookAndFeel);
}

SpeakerInfoPanel::SpeakerInfoPanel (ProductCollection<StudioInfo>& catalog)
    : maxValue (catalog.getMaxValue()), scale (127.0f)
{
    setSize (320, 40);
    viewport.setViewedComponent (this, false);
    viewport.setScrollBarsShown (false, true, false, true);
    viewport.setScrollBarThickness (10);
    viewport.getHorizontalScrollBar().setLookAndFeel (&scrollBarLookAndFeel);
}

SpeakerInfoPanel::~SpeakerInfoPanel()
{
    releaseSpeakers();
    viewport.setViewedComponent (nullptr, false);
    viewport.getHorizontalScrollBar().setLookAndFeel (nullptr);
}

void SpeakerInfoPanel::releaseSpeakers()
{
    // The catalog's speakers outlive the window: none may keep a click action that calls into this panel.
    if (studio != nullptr)
    {
        for (auto* speaker : studio->speakers)
        {
            speaker->onClick = nullptr;
            removeChildComponent (speaker);
        }
    }
}

std::vector<SpeakerInfo*> SpeakerInfoPanel::getTiles() const
{
    if (studio != nullptr)
        return studio->speakers;
    std::vector<SpeakerInfo*> own;
    for (auto& tile : tiles)
        own.push_back (tile.get());
    return own;
}

void SpeakerInfoPanel::showStudio (StudioInfo* newStudio)
{
    // Runs while studio still points at the old one, as that is whose speakers it lets go.
    releaseSpeakers();
    removeAllChildren();
    studio = newStudio;
    if (studio == nullptr)
        return;

    const int count = (int) studio->speakers.size();
    setSize (108 * count - 8, 40);
    for (int i = 0; i < count; ++i)
    {
        auto* speaker = studio->speakers[(size_t) i];
        speaker->setTopLeftPosition (108 * i, 0);
        speaker->onClick = [this] (int index) { tileClicked (index); };
        speaker->disabled = speakersDisabled;
        addAndMakeVisible (speaker);
    }
    viewport.showFade = count > 2;
    viewport.contentWidth = getWidth();
    viewport.repaint();

    // The stored value is applied again so that the new tiles get their marks; no listener hears
    // of it.
    setNormalisedValue (value, false);
}

void SpeakerInfoPanel::tileClicked (int index)
{
    if (studio == nullptr && tiles.empty())
        return;
    setNormalisedValue ((float) index / scale, true);
}

void SpeakerInfoPanel::setNormalisedValue (float v, bool notify)
{
    value = v;
    int k = juce::roundToInt (v * scale);
    // A value past the end is still stored, but no mark moves and no listener is told.
    if ((float) k > maxValue)
        return;

    // Speaker numbers run through the whole catalog, while tiles count from 0: with a firstIndex
    // of 5, number 7 is tile 2. A number outside this studio matches no tile, so they all go back
    // to normal.
    if (studio != nullptr)
        k -= studio->firstIndex;
    const auto shown = getTiles();
    for (int i = 0; i < (int) shown.size(); ++i)
    {
        shown[(size_t) i]->state = i == k ? SpeakerInfo::selected : SpeakerInfo::normal;
        shown[(size_t) i]->repaint();
    }

    if (notify)
        notifyListeners (value);
}

void SpeakerInfoPanel::setTilesDisabled (bool disabled, bool keepFirst)
{
    if (studio != nullptr)
    {
        // Remembered so that showStudio can give the same setting to the next studio's speakers.
        speakersDisabled = disabled;
        for (auto* speaker : studio->speakers)
        {
            speaker->disabled = disabled;
            speaker->repaint();
        }
        return;
    }

    for (size_t i = keepFirst ? 1 : 0; i < tiles.size(); ++i)
    {
        tiles[i]->disabled = disabled;
        tiles[i]->repaint();
        if (keepFirst)
            tiles[i]->setTooltip (disabled ? waitingTooltip : "");
    }
}
