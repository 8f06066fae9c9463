// A studio of the catalog drawn as an item of the studio list: thumbnail, name and location.
#include "tavrel/editor/KestraneStudios.h"

#include "tavrel/widgets/Fonts.h"

juce::String StudioInfo::getPageDescription (int page) const
{
    // An index outside the page list gives empty text instead of reading past the end.
    return juce::isPositiveAndBelow (page, (int) pages.size()) ? pages[(size_t) page]->description : juce::String();
}

void StudioInfo::paint (juce::Graphics& g)
{
    // The selected studio keeps its full colours even when disabled, so the list still shows which
    // one is in use.
    const bool greyed = disabled && state != SpeakerInfo::selected;

    juce::Colour background (0xff282828);
    if (greyed)
        background = juce::Colour (0xff282828).withAlpha (0.5f);
    else if (state == SpeakerInfo::selected)
        background = juce::Colour (0xff0270ff);
    else if (state == SpeakerInfo::hovered)
        background = juce::Colour (2, 112, 255).withAlpha (0.5f);
    else if (state == SpeakerInfo::pressed)
        background = juce::Colours::transparentBlack;
    g.fillAll (background);

    juce::Colour outline = juce::Colours::transparentBlack;
    if (! greyed)
    {
        if (state == SpeakerInfo::selected)
            outline = juce::Colour (0xff0270ff);
        else if (state == SpeakerInfo::hovered)
            outline = juce::Colour (0xff9a9a9b);
        else if (state == SpeakerInfo::pressed)
            outline = juce::Colours::white;
    }
    // The list's scroll bar lies over the item's right edge while it shows.
    const bool barShows = scrollBar != nullptr && scrollBar->isVisible();
    g.setColour (outline);
    // The border stops 5 pixels short to make room for the bar: an item 287 wide gets a border 282
    // wide.
    g.drawRect (0, 0, barShows ? getWidth() - 5 : getWidth(), getHeight(), 1);

    if (thumbnail.isValid())
    {
        g.setOpacity (greyed ? 0.5f : 1.0f);
        g.drawImage (thumbnail, juce::Rectangle<float> (3.0f, 2.0f, 54.0f, 54.0f));
    }

    // A studio without pages shows only its background, border and thumbnail, with no name or
    // location.
    if (pages.empty())
        return;
    g.setColour (greyed ? juce::Colour (0xff3d3d3d) : juce::Colours::white);
    g.setFont (makeArialFont (18.0f));
    g.drawText (getStudioName(), 64, 13, 220, 20, juce::Justification::centredLeft, true);
    g.setFont (makeArialFont (10.0f));
    g.drawText (location, 64, 35, 200, 11, juce::Justification::centredLeft, true);
}

void StudioInfo::mouseEnter (const juce::MouseEvent&)
{
    // A selected or disabled studio ignores the mouse, here and in the three handlers below, so
    // hover and press cannot overwrite the selected state.
    if (state == SpeakerInfo::selected || disabled)
        return;
    state = SpeakerInfo::hovered;
    repaint();
}

void StudioInfo::mouseExit (const juce::MouseEvent&)
{
    if (state == SpeakerInfo::selected || disabled)
        return;
    state = SpeakerInfo::normal;
    repaint();
}

void StudioInfo::mouseDown (const juce::MouseEvent&)
{
    if (state == SpeakerInfo::selected || disabled)
        return;
    state = SpeakerInfo::pressed;
    repaint();
}

void StudioInfo::mouseUp (const juce::MouseEvent&)
{
    if (state == SpeakerInfo::selected || disabled)
        return;
    // The state stays pressed here; StudioInfoPanel's click handler marks the studio selected when
    // the choice changes. That handler uses id as a position in its list of remembered rooms, so
    // the two must agree.
    if (onClick)
        onClick (id);
}
