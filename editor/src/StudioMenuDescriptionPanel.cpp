/*
 * Describes the current studio: name, location, the open page's title and text, and up to four
 * link buttons. setStudio and pageChanged both lay the buttons out again and repaint. The page
 * picker is borrowed, and both this panel and its text panel listen to it, so the destructor must
 * remove the two from it.
 */
#include "tavrel/editor/StudioMenuDescriptionPanel.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/LinkOpener.h"

namespace
{
/** The link address of a studio that a button opens. */
using LinkField = juce::String StudioInfo::*;
} // namespace

StudioMenuDescriptionPanel::StudioMenuDescriptionPanel (PageControl& picker, const tavrel::widgets::AssetLookup& assets)
    : pagePicker (picker),
      webIcon (assets.getImage (webIconId)),
      photoIcon (assets.getImage (photoIconId)),
      playlistIcon (assets.getImage (playlistIconId)),
      socialIcon (assets.getImage (socialIconId))
{
    setBounds (719, 0, 281, 320);

    textPanel.setLookAndFeel (&textPanel.scrollLookAndFeel);
    textPanel.setScrollBarThickness (textPanel.scrollLookAndFeel.getDefaultScrollbarWidth());
    textPanel.setBounds (0, 98, 262, 142);

    pagePicker.addListener (this);
    pagePicker.addListener (&textPanel);
    addAndMakeVisible (textPanel);

    // The handler looks at currentStudio when clicked, through the member pointer, so a change of
    // studio needs no rewiring.
    auto setUp = [this] (juce::ImageButton& button, const juce::Image& icon, LinkField field) {
        button.setImages (false, true, true, icon, 1.0f, juce::Colours::transparentBlack, icon, 1.0f,
                          juce::Colours::transparentBlack, icon, 0.65f, juce::Colours::transparentBlack);
        // The studios' link addresses are settings of the build.
        button.onClick = [this, field] {
            if (currentStudio != nullptr && (currentStudio->*field).isNotEmpty())
                tavrel::widgets::openSettingAddress (currentStudio->*field);
        };
        // Added hidden; updateLinkButtons decides which ones to show.
        addChildComponent (button);
    };
    setUp (webButton, webIcon, &StudioInfo::webPage);
    setUp (photoButton, photoIcon, &StudioInfo::photoProfile);
    setUp (playlistButton, playlistIcon, &StudioInfo::playlist);
    setUp (socialButton, socialIcon, &StudioInfo::socialPage);
}

StudioMenuDescriptionPanel::~StudioMenuDescriptionPanel()
{
    pagePicker.removeListener (&textPanel);
    pagePicker.removeListener (this);
    textPanel.studio = nullptr;
}

void StudioMenuDescriptionPanel::setStudio (StudioInfo* studio)
{
    currentStudio = studio;
    textPanel.studio = studio;
    // Loads the first page's text; the text panel hears of later page changes through the picker
    // itself.
    if (studio != nullptr)
        textPanel.setTextWithLinks (studio->getPageDescription (0));
    updateLinkButtons();
    repaint();
}

void StudioMenuDescriptionPanel::updateLinkButtons()
{
    if (currentStudio == nullptr)
        return;
    // Packs the buttons from the right without gaps. Without a playlist, social sits at 238, photo
    // at 202 and web at 166; the absent button gets a position too, but stays hidden.
    linkOffset = 0;
    const std::pair<juce::ImageButton*, LinkField> rightToLeft[] = {
        { &socialButton, &StudioInfo::socialPage },
        { &playlistButton, &StudioInfo::playlist },
        { &photoButton, &StudioInfo::photoProfile },
        { &webButton, &StudioInfo::webPage },
    };
    for (const auto& [button, field] : rightToLeft)
    {
        const bool present = (currentStudio->*field).isNotEmpty();
        button->setBounds (238 - linkOffset, 263, 26, 26);
        // From page 2 on the buttons give way, as paint may draw the extra image over the same
        // area.
        button->setVisible ((currentPage == 0 || currentPage == 1) && present);
        // Counts a link that exists even on pages where its button is hidden, so positions do not
        // depend on the page.
        if (present)
            linkOffset += 36;
    }
}

void StudioMenuDescriptionPanel::setDimmed (bool shouldBeDimmed)
{
    dimmed = shouldBeDimmed;
    repaint();
}

void StudioMenuDescriptionPanel::pageChanged (PageControl&, int index)
{
    currentPage = index;
    updateLinkButtons();
    repaint();
}

void StudioMenuDescriptionPanel::paint (juce::Graphics& g)
{
    if (currentStudio == nullptr || currentStudio->pages.empty())
        return;

    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (18.0f));
    g.drawText (currentStudio->getStudioName(), 0, 14, 200, 20, juce::Justification::centredLeft, true);
    g.setFont (makeArialFont (10.0f));
    g.drawText (currentStudio->location, 0, 36, 200, 12, juce::Justification::centredLeft, true);

    // The page may lie outside this studio's list, as a change of studio does not reset
    // currentPage here; the title is then left out.
    if (juce::isPositiveAndBelow (currentPage, (int) currentStudio->pages.size()))
    {
        g.setFont (makeArialFont (16.0f));
        g.drawText ("About " + currentStudio->pages[(size_t) currentPage]->title, 0, 70, 260, 18,
                    juce::Justification::centredLeft, true);
    }

    if (currentPage >= 2 && currentStudio->hasExtraImage())
        g.drawImage (currentStudio->extraImages.front(), juce::Rectangle<float> (127.0f, 250.0f, 134.0f, 47.0f));
}

void StudioMenuDescriptionPanel::paintOverChildren (juce::Graphics& g)
{
    // Shades the panel with its children, text and buttons included.
    if (dimmed)
        g.fillAll (juce::Colours::black.withAlpha (0.6f));
}
