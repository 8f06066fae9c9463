/*
 * Paints the current studio's picture page, with full-size overlays that show which speaker is
 * selected, hovered or pressed. A value times 127 gives a speaker number for the whole catalog,
 * from which setNormalisedValue finds the studio and the speaker, then sets up the page picker and
 * the video button. Mouse moves over the picture are tested against the speakers' areas and handed
 * to the speakers' own mouse handlers, while entered, exited and pressed update the state that
 * paint reads. Hovering and pressing speakers work on page 0 only.
 */
#include "tavrel/editor/StudioBackground.h"

#include "tavrel/editor/StudioBanner.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/widgets/LinkOpener.h"

#include <algorithm>

namespace
{
const juce::Rectangle<float> pictureArea (0.0f, 0.0f, 1000.0f, 480.0f);

void drawOverlay (juce::Graphics& g, const StoredImage& overlay)
{
    if (const auto image = overlay.decode(); image.isValid())
        g.drawImage (image, pictureArea);
}
} // namespace

StudioBackground::StudioBackground (ProductCollection<StudioInfo>& catalog, const tavrel::widgets::AssetLookup& assets,
                                    VideoAddressLookup videos, int studioHeight)
    : logoImage (assets.getImage (logoImageId)),
      studios (catalog.getItems()),
      maxValue (catalog.getMaxValue()),
      pagePicker (studioHeight),
      videoAddressOf (std::move (videos))
{
    if (! studios.empty())
    {
        currentStudio = studios.front();
        if (! currentStudio->speakers.empty())
            currentSpeaker = hoveredSpeaker = currentStudio->speakers.front();
    }
    setSize (1000, 480);

    StudioBanner::placeLogo (*this, logoButton, logoImage);

    addAndMakeVisible (pagePicker);
    pagePicker.addListener (this);

    watchVideoButton.setLookAndFeel (&watchVideoLookAndFeel);
    watchVideoButton.setBounds (905, studioHeight - 36, 79, 23);
    watchVideoButton.onClick = [this] { openVideo(); };
    addChildComponent (watchVideoButton);

    // Registers with the speakers of every studio, not just the current one, so a change of studio
    // needs no new registration.
    for (auto* studio : studios)
        for (auto* speaker : studio->speakers)
            speaker->setMouseListener (this);
}

// Wraps the service in a lookup. The lambda keeps a reference, so the service must live as long as
// this picture.
StudioBackground::StudioBackground (ProductCollection<StudioInfo>& catalog, const tavrel::widgets::AssetLookup& assets,
                                    const kestrane::ApiHelper& service, int studioHeight)
    : StudioBackground (catalog, assets, [&service] (int id) { return service.getStudioVideoUrl (id); }, studioHeight)
{
}

StudioBackground::~StudioBackground()
{
    // The catalog's speakers outlive the window: none may keep pointing at this picture.
    for (auto* studio : studios)
        for (auto* speaker : studio->speakers)
            if (speaker->getMouseListener() == this)
                speaker->setMouseListener (nullptr);
    pagePicker.removeListener (this);
    watchVideoButton.setLookAndFeel (nullptr);
}

// Pointers to the hovered and current speaker can outlast a change of studio; paint uses this test
// so that it draws no overlay of another studio's speaker.
bool StudioBackground::belongsToCurrentStudio (const SpeakerInfo* speaker) const
{
    if (currentStudio == nullptr || speaker == nullptr)
        return false;
    const auto& list = currentStudio->speakers;
    return std::find (list.begin(), list.end(), speaker) != list.end();
}

void StudioBackground::setNormalisedValue (float v, bool notify)
{
    value = v;
    const int g = juce::roundToInt (v * 127.0f);
    if (g < 0 || (float) g > maxValue || studios.empty())
        return;

    currentStudio = studios.front();
    // Searches from the back for the last studio that starts at or before g, which needs the
    // studios in rising firstIndex order. With starts of 0, 5 and 9, number 7 falls to the second
    // studio. The first studio is the fallback and is not tested.
    for (int n = (int) studios.size() - 1; n >= 1; --n)
    {
        if (studios[(size_t) n]->firstIndex <= g)
        {
            currentStudio = studios[(size_t) n];
            break;
        }
    }

    const int pageCount = (int) currentStudio->pages.size();
    if (pagePicker.multiPage && pageCount != pagePicker.pageCount)
    {
        pagePicker.pageCount = pageCount;
        for (int i = 0; i < PageControl::maxPages; ++i)
            pagePicker.buttons[(size_t) i]->setVisible (i < pageCount);
        // It keeps the row the window put it in (lower while the controls are hidden, higher while the
        // studio is), whatever the studio.
        pagePicker.setBounds (453, pagePicker.getY(), pageCount * 20 + 49, 23);
    }
    pagePicker.setVisible (pageCount > 1);

    updateVideoButton();

    const int k = g - currentStudio->firstIndex;
    // A number past the studio's last speaker leaves currentSpeaker as it was.
    if (juce::isPositiveAndBelow (k, (int) currentStudio->speakers.size()))
        currentSpeaker = currentStudio->speakers[(size_t) k];

    // Runs the first page button's click handler as if the user had pressed it, for each accepted
    // value, even one within the same studio.
    if (auto& first = pagePicker.buttons[0]; first != nullptr && first->onClick)
        first->onClick();

    if (notify)
    {
        if (onRoomPicked)
            onRoomPicked();
        notifyListeners (value);
    }
    repaint();
}

void StudioBackground::updateVideoButton()
{
    if (currentStudio != nullptr)
    {
        const auto address = videoAddressOf ? videoAddressOf (currentStudio->id) : juce::String();
        // An address the opener would refuse gets no button that does nothing.
        const bool opens = ! tavrel::widgets::outsideAddress (address).isEmpty();
        watchVideoButton.setEnabled (opens);
        watchVideoButton.setVisible (opens);
    }
    // Only x is set here, so both keep their rows. This runs after the setBounds in
    // setNormalisedValue, so the picker ends up at 786, not 453.
    pagePicker.setTopLeftPosition (786, pagePicker.getY());
    watchVideoButton.setTopLeftPosition (905, watchVideoButton.getY());
}

void StudioBackground::openVideo()
{
    if (currentStudio == nullptr || ! videoAddressOf)
        return;
    // The address comes from the service: it opens only as an https address with a host.
    if (const auto address = videoAddressOf (currentStudio->id); address.isNotEmpty())
        tavrel::widgets::openOutsideAddress (address);
}

void StudioBackground::pageChanged (PageControl&, int index)
{
    currentPage = index;
    repaint();
}

void StudioBackground::entered (SpeakerInfo& speaker, const juce::MouseEvent&)
{
    if (currentPage > 0)
        return;
    hoveredSpeaker = &speaker;
    mouseMode = speakerHovered;
    repaint();
}

void StudioBackground::exited (const juce::MouseEvent&)
{
    if (currentPage > 0)
        return;
    mouseMode = noSpeaker;
    repaint();
}

void StudioBackground::pressed (SpeakerInfo& speaker, const juce::MouseEvent&)
{
    if (currentPage > 0)
        return;
    // Back to noSpeaker, so that paint shows the new current speaker's selected overlay instead of
    // a hover or pressed one.
    mouseMode = noSpeaker;
    currentSpeaker = &speaker;
    repaint();
}

void StudioBackground::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (currentStudio != nullptr && juce::isPositiveAndBelow (currentPage, (int) currentStudio->pages.size()))
        if (const auto image = currentStudio->pages[(size_t) currentPage]->image.decode(); image.isValid())
            g.drawImage (image, pictureArea);

    if (currentPage == 0)
    {
        const bool hoveredIn = belongsToCurrentStudio (hoveredSpeaker);
        const bool currentIn = belongsToCurrentStudio (currentSpeaker);
        // The pressed overlay takes the place of the selected one, while the hover overlay below
        // is drawn on top of it and is left out for the current speaker.
        if (mouseMode == speakerPressed && hoveredIn)
            drawOverlay (g, hoveredSpeaker->pressedImage);
        else if (currentIn)
            drawOverlay (g, currentSpeaker->selectedImage);

        if (mouseMode == speakerHovered && hoveredIn && hoveredSpeaker != currentSpeaker)
            drawOverlay (g, hoveredSpeaker->hoverImage);
    }

    // A half-transparent band across the top, as high as the logo button, which is drawn over it
    // as a child.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (0, 0, 1000, 63);
}

void StudioBackground::mouseMove (const juce::MouseEvent& e)
{
    if (currentPage > 0 || currentStudio == nullptr)
        return;

    const auto p = e.position;
    for (auto* speaker : currentStudio->speakers)
    {
        // The current speaker already shows its selected overlay, so it gets no hover.
        if (speaker == currentSpeaker)
            continue;
        if (speaker->leftArea.contains (p) || speaker->rightArea.contains (p))
        {
            speaker->mouseEnter (e);
            return;
        }
        if (mouseMode == speakerHovered)
        {
            speaker->mouseExit (e);
            return;
        }
    }
}

void StudioBackground::mouseDown (const juce::MouseEvent& e)
{
    if (onMouseDown)
        onMouseDown (e);
    if (currentPage != 0 || mouseMode != speakerHovered || hoveredSpeaker == nullptr)
        return;
    // Set before the value changes, so the next paint shows the pressed overlay; mouseUp clears
    // the mode again.
    mouseMode = speakerPressed;
    repaint();
    // Dividing by 127 is undone by the rounding in setNormalisedValue: index 7 becomes about
    // 0.0551 and comes back as 7.
    setNormalisedValue ((float) hoveredSpeaker->index / 127.0f, true);
}

void StudioBackground::mouseUp (const juce::MouseEvent&)
{
    if (currentPage > 0)
        return;
    mouseMode = noSpeaker;
    repaint();
}

void StudioBackground::mouseEnter (const juce::MouseEvent&)
{
    // The current speaker stands for no hover: the hover code in paint and in mouseExit skips a
    // hovered speaker that is also the current one.
    hoveredSpeaker = currentSpeaker;
}

void StudioBackground::mouseExit (const juce::MouseEvent& e)
{
    // Leaving the picture (or entering one of its buttons) from a speaker area ends that speaker's hover,
    // on the picture and on its tile alike.
    if (currentPage == 0 && mouseMode == speakerHovered && hoveredSpeaker != nullptr && hoveredSpeaker != currentSpeaker
        && belongsToCurrentStudio (hoveredSpeaker))
        hoveredSpeaker->mouseExit (e);
    hoveredSpeaker = currentSpeaker;
}
