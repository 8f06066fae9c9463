/*
 * Implements one headphone card: its pictures, texts, promotion buttons and pointer states. The
 * constructor sets up the look, and setFromCatalogueEntry later adds what a downloaded catalogue
 * says. The description panel covers part of the card and passes its pointer events on, except for
 * a release whose press hit a link. A click does not mark the card selected here: mouseUp reports
 * the model index through onSelect, and the owning list answers with setState. Once selected, the
 * card ignores hover and press until the list resets it.
 */
#include "tavrel/editor/HeadsetInfo.h"

#include "tavrel/editor/ModelImages.h"
#include "tavrel/engine/AssetAccess.h"
#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/LinkOpener.h"

#include <utility>

HeadsetInfo::Description::Description() : HrefTextEditor (11.0f, 1.0f, 0.73f) {}

// Records at press time whether a link was under the pointer, so that mouseUp can tell a link
// click from a click on the card.
void HeadsetInfo::Description::mouseDown (const juce::MouseEvent& e)
{
    HrefTextEditor::mouseDown (e);
    pressOpenedLink = false;
    for (const auto& link : getLinks())
        pressOpenedLink = pressOpenedLink || link.hovered;
}

void HeadsetInfo::Description::mouseUp (const juce::MouseEvent& e)
{
    // The flag is cleared before the callback runs, because onMouseUp may choose the card and lead
    // to a list rebuild that destroys this panel.
    const bool openedLink = std::exchange (pressOpenedLink, false);
    if (! openedLink && onMouseUp)
        onMouseUp (e);
}

//==============================================================================
HeadsetInfo::HeadsetInfo (const juce::String& modelName, int index, AssetAccess* models,
                          const tavrel::widgets::AssetLookup& assets, int imageId, const juce::String& modelType,
                          const juce::String& modelBrand, const juce::String& modelDescription,
                          const juce::String& libraryFileName)
    : modelIndex (index), name (modelName), type (modelType), brand (modelBrand), description (modelDescription)
{
    setSize (width, height);

    linkButton.path = assets.getPath (linkGlyphId);
    backgroundImage = assets.getImage (backgroundImageId);

    // A library name takes precedence: imageId is then ignored, even when models is null and the
    // card stays without a picture.
    if (libraryFileName.isNotEmpty())
    {
        // The leading :: is needed because the class has its own getModelImage, which would hide
        // the free function.
        if (models != nullptr)
            modelImage = ::getModelImage (*models, libraryFileName, 0);
    }
    else if (imageId > 0)
    {
        modelImage = assets.getImage (imageId);
    }

    descriptionPanel.setBounds (94, 26, 187, 40);
    descriptionPanel.setTextWithLinks (description);
    // The pointer over the text acts as over the card.
    descriptionPanel.onMouseEnter = [this] (const juce::MouseEvent& e) { mouseEnter (e); };
    descriptionPanel.onMouseExit = [this] (const juce::MouseEvent& e) { mouseExit (e); };
    descriptionPanel.onMouseUp = [this] (const juce::MouseEvent& e) { mouseUp (e); };
    addAndMakeVisible (descriptionPanel);

    promotionButton.setLookAndFeel (&promoLookAndFeel);
    promotionButton.setBounds (93, 67, 194, 24);
    promotionButton.onClick = [this] { openPromotion(); };
    // Added hidden, like the link button below; setFromCatalogueEntry decides whether either is
    // shown.
    addChildComponent (promotionButton);

    linkButton.setBounds (257, 70, 20, 18);
    linkButton.onClick = [this] { openPromotion(); };
    addChildComponent (linkButton);
}

HeadsetInfo::~HeadsetInfo()
{
    // The button must let go of promoLookAndFeel before the members are destroyed: JUCE asserts
    // when a look-and-feel dies while a component still refers to it.
    promotionButton.setLookAndFeel (nullptr);
}

void HeadsetInfo::openPromotion() const
{
    // The link comes from the downloaded catalogue: only an https address (or an upgraded http one) opens.
    tavrel::widgets::openOutsideAddress (promotionLink);
}

void HeadsetInfo::setFromCatalogueEntry (const HeadphoneCatalogueEntry& entry, const juce::StringArray& categories)
{
    promotion = entry.salespro;
    promotionText = entry.salesstr;
    promotionLink = entry.saleshyperlink;

    // An empty detail leaves the description from the constructor in place.
    if (entry.detail.isNotEmpty())
    {
        // The catalogue's text format cannot carry commas, so its texts mark them.
        description = entry.detail.replace ("<comma/>", ",");
        descriptionPanel.setTextWithLinks (description + " ");
    }

    keywords = entry.metadata;
    // The word "harman", in any letter case, adds the passed category names to the keywords, so
    // the list's filter also finds this card under each of them. The loop reads entry.metadata
    // because addArray changes keywords.
    for (const auto& word : entry.metadata)
    {
        if (word.equalsIgnoreCase ("harman"))
        {
            keywords.addArray (categories);
            break;
        }
    }

    promotionButton.setButtonText (promotionText);
    promotionButton.setVisible (promotion && promotionText.isNotEmpty());

    // The glyph at x 257 to 277 lies within the promotion button's 93 to 287, so it turns black
    // when there is button text and is grey otherwise.
    const auto base = promotionText.isNotEmpty() ? juce::Colours::black : juce::Colour (greyGlyphColour);
    linkButton.normalColour = base;
    linkButton.pressedColour = base.withAlpha (0.5f);
    linkButton.setVisible (promotion && promotionLink.isNotEmpty());
    linkButton.repaint();
    repaint();
}

void HeadsetInfo::setState (int newState)
{
    state = newState;
    repaint();
}

void HeadsetInfo::mouseEnter (const juce::MouseEvent&)
{
    if (state != selected)
        setState (hovered);
}

void HeadsetInfo::mouseExit (const juce::MouseEvent&)
{
    if (state != selected)
        setState (normal);
}

void HeadsetInfo::mouseDown (const juce::MouseEvent&)
{
    if (state != selected)
        setState (pressed);
}

// Events forwarded by the description panel carry that panel's coordinates, hence the conversion:
// with the panel at 94, 26, its point 10, 10 is 104, 36 on the card.
void HeadsetInfo::mouseUp (const juce::MouseEvent& e)
{
    if (state == selected)
        return;
    // The framework sends the release to the pressed card wherever the button comes up: a press that was
    // dragged off the card is abandoned.
    if (! getLocalBounds().contains (e.getEventRelativeTo (this).getPosition()))
        return;
    if (onSelect)
        onSelect (modelIndex); // may rebuild or close the list: nothing of this card is used afterwards
}

void HeadsetInfo::paint (juce::Graphics& g)
{
    switch (state)
    {
        case selected:  g.fillAll (juce::Colour (selectedColour)); break;
        case hovered:   g.fillAll (juce::Colour (2, 112, 255).withAlpha (0.5f)); break;
        case pressed:   g.fillAll (juce::Colours::black); break;
        default:        g.fillAll (juce::Colour (40, 40, 40).withAlpha (0.5f)); break;
    }

    const auto outline = state == hovered ? juce::Colour (0xff9a9a9b)
                       : state == pressed ? juce::Colour (0xff979797)
                                          : juce::Colours::transparentBlack;
    // scrollBar is null once the list has released the card, so it is checked before use.
    const bool barShown = scrollBar != nullptr && scrollBar->isVisible();
    g.setColour (outline);
    g.drawRect (0, 0, getWidth() - (barShown ? 5 : 0), getHeight(), 1);

    // Image drawing takes its opacity from the current colour. Without this reset, the transparent
    // outline colour of a normal or selected card would make both pictures invisible.
    g.setOpacity (1.0f);
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, { 4.0f, 3.0f, 84.0f, 84.0f }, juce::RectanglePlacement::stretchToFit);
    if (modelImage.isValid())
        g.drawImage (modelImage, { 0.0f, 0.0f, 92.0f, 92.0f }, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colours::white);
    g.setFont (tavrel::widgets::arialFont (14.0f));
    g.drawText (name, 95, 6, 173, 16, juce::Justification::centredLeft, true);
}
