// The onboarding page base, the edge-fade viewport, the close cross, path buttons, text lines and the
// drawing helpers.
#include "WindowTestSupport.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/GradientBackgroundComponent.h"
#include "tavrel/widgets/GradientViewport.h"
#include "tavrel/widgets/SmallButtons.h"
#include "tavrel/widgets/TextLine.h"

using namespace windowtest;

namespace
{
/** An asset library holding one PNG under the logo's id. */
class LogoOnly : public tavrel::widgets::AssetLookup
{
public:
    LogoOnly()
    {
        // A flat orange image is encoded to PNG once, here. The stream writes into the member png
        // and trims it to the written length when it is destroyed at the end of the constructor,
        // so png.getSize() is exact afterwards.
        juce::Image image (juce::Image::ARGB, 1236, 189, true);
        juce::Graphics (image).fillAll (juce::Colours::orange);
        juce::MemoryOutputStream out (png, false);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    Bytes getAssetBytes (int id) const override
    {
        if (id != GradientBackgroundComponent::logoImageId)
            return {};
        // The pointer leads into png, so it is good only while this library lives; the tests
        // declare the library before the page that uses it.
        return { static_cast<const char*> (png.getData()), (int) png.getSize() };
    }
    juce::MemoryBlock png;
};
} // namespace

TEST (PageBase, IsCompactBelow685AndItsLogoOpensTheProductPage)
{
    LogoOnly assets;
    struct Case { int height; bool compact; int logoHeight; };
    // 684 and 685 lie on either side of the limit: the first is still compact with a logo button
    // 120 high, the second gets the full 189. 480 shows that compact pages do not shrink the
    // button further.
    for (const auto& c : { Case { 684, true, 120 }, Case { 685, false, 189 }, Case { 480, true, 120 } })
    {
        SCOPED_TRACE (c.height);
        GradientBackgroundComponent page (assets, c.height, "https://www.vormel.example/tavrel");
        EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, 1000, c.height));
        EXPECT_EQ (page.compact, c.compact);
        EXPECT_EQ (page.logoButton.getBounds(), juce::Rectangle<int> (40, 0, 700, c.logoHeight));
        EXPECT_EQ (page.logo.getWidth(), 1236) << "the asset library's image 105";
        EXPECT_EQ (page.logoButton.getName(), "OrvanteQVLogoButton");
    }

    TAVREL_NEEDS_DISPLAY();
    GradientBackgroundComponent page (assets, 700, "https://www.vormel.example/tavrel");
    OnScreen screen (page);
    OpenedAddresses opened;
    // At height 700 the page is not compact, so its logo button covers x 40 to 740 and y 0 to 189,
    // and (300, 60) falls inside it. The recorder of opened addresses is already in place by then.
    screen.click ({ 300.0f, 60.0f });
    ASSERT_EQ (opened.addresses.size(), 1u);
    EXPECT_EQ (opened.addresses[0], "https://www.vormel.example/tavrel");

    tavrel::widgets::NoAssets none;
    GradientBackgroundComponent bare (none, 700);
    EXPECT_FALSE (bare.logo.isValid()) << "no library: no logo, and nothing fails";
}

TEST (GradientViewport, FadesItsTopRightCornerOnlyWhileContentLiesBeyondItsRightEdge)
{
    // The fade needs both the owner's flag and a right edge short of the content's end by more
    // than 10: at 300 wide, 300 is less than 330 - 10, so the second case fades.
    struct Case { int width; int contentWidth; bool showFade; bool fade; };
    // 320 wide at position 0: its right edge, 320, is not less than 330 - 10. The last: the owner shows none.
    for (const auto& c : { Case { 320, 330, true, false }, Case { 300, 330, true, true }, Case { 300, 330, false, false } })
    {
        SCOPED_TRACE (juce::String (c.width) + " wide, content " + juce::String (c.contentWidth));
        GradientViewport viewport;
        juce::Component content;
        content.setSize (c.contentWidth, 100);
        viewport.setViewedComponent (&content, false);
        // With no scroll bars taking up room, the visible part is as wide as the viewport itself,
        // which the widths in the cases rely on.
        viewport.setScrollBarsShown (false, false);
        viewport.setSize (c.width, 100);
        // Set apart from the viewed component's own size above; the two must agree for the case to
        // mean what it says.
        viewport.contentWidth = c.contentWidth;
        viewport.showFade = c.showFade;

        juce::Image image (juce::Image::ARGB, c.width, 100, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            // Called directly on a white image, without the content being painted, so any
            // darkening comes from the fade alone and no window is needed.
            viewport.paintOverChildren (g);
        }
        // At the right edge the fade is black; 39 pixels in it has barely started; below 40 it is absent.
        EXPECT_TRUE (coloursNear (pixelAt (image, c.width - 1, 10), c.fade ? juce::Colour (0xff060606) : juce::Colours::white, 8));
        // The same expectation serves both kinds of case: the tolerance of 12 accepts a fade that
        // has barely started as well as plain white.
        EXPECT_TRUE (coloursNear (pixelAt (image, c.width - 39, 10), juce::Colours::white, 12));
        EXPECT_TRUE (coloursNear (pixelAt (image, c.width - 1, 60), juce::Colours::white));
    }
}

TEST (DismissButton, DrawsTheCrossFittedAndDimsItUnderTheMouseAndMoreWhilePressed)
{
    TAVREL_NEEDS_DISPLAY();
    juce::Component holder;
    holder.setSize (40, 40);
    DismissButton cross (20, juce::Colours::white);
    cross.setTopLeftPosition (10, 10);
    holder.addAndMakeVisible (cross);
    EXPECT_EQ (cross.getBounds(), juce::Rectangle<int> (10, 10, 20, 20));
    EXPECT_TRUE (cross.isAlwaysOnTop());

    OnScreen screen (holder);
    // Each call takes a new snapshot, so it shows the button's state at that moment. The pixel is
    // in the cross's own coordinates, where (10, 10) is the middle of its 20 by 20 square.
    auto centre = [&] { return pixelAt (snapshot (cross), 10, 10); };
    auto corner = [&] { return pixelAt (snapshot (cross), 10, 1); }; // between two arms: empty
    EXPECT_TRUE (coloursNear (centre(), juce::Colours::white));
    EXPECT_EQ (corner().getAlpha(), 0) << "the cross keeps its proportions: its arms meet at the centre";

    // Mouse positions are in the holder's coordinates: the cross sits at (10, 10), so its centre
    // is at 10 + 10 = 20 both ways.
    screen.move ({ 20.0f, 20.0f });
    EXPECT_TRUE (coloursNear (centre(), juce::Colours::white.withAlpha (0.8f)));
    screen.press ({ 20.0f, 20.0f });
    EXPECT_TRUE (coloursNear (centre(), juce::Colours::white.withAlpha (0.65f)));
    screen.release ({ 20.0f, 20.0f });
}

TEST (PathButton, FillsItsPathInTheColourOfItsStateAndGreyWhenDisabled)
{
    TAVREL_NEEDS_DISPLAY();
    PathButton button;
    // The path covers only 0 to 10 each way, so the pixel checked at (15, 15) would stay empty if
    // it were drawn where it was defined.
    button.path.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    button.normalColour = juce::Colours::red;
    button.pressedColour = juce::Colours::green;
    button.setSize (30, 30);
    OnScreen screen (button);
    auto centre = [&] { return pixelAt (snapshot (button), 15, 15); };

    EXPECT_TRUE (coloursNear (centre(), juce::Colours::red)) << "scaled to fill the button";
    screen.move ({ 15.0f, 15.0f });
    EXPECT_TRUE (coloursNear (centre(), juce::Colours::red)) << "hovering changes nothing";
    screen.press ({ 15.0f, 15.0f });
    EXPECT_TRUE (coloursNear (centre(), juce::Colours::green));
    // The press ends before the button is disabled, so the grey below comes from the disabled
    // state and not from a mix with the pressed one.
    screen.release ({ 15.0f, 15.0f });
    button.setEnabled (false);
    EXPECT_TRUE (coloursNear (centre(), juce::Colour (0xff555555)));
}

TEST (TextLine, TakesArialForRegularAndBoldAndTheDefaultFontForAnyOtherStyle)
{
    // The family name given is one that must not matter: a Regular line takes the Arial typeface
    // whatever it says. The colour text is hexadecimal with alpha first, as the bold line's
    // 80FF0000 shows.
    const TextLine regular ("a", juce::Justification::centred, "Ignored", 15.0f, "Regular", "FFFFFFFF", 1, 2, 3, 4);
    const TextLine bold ("b", juce::Justification::left, "Arial", 21.0f, "Bold", "80FF0000", 0, 0, 10, 10);
    // The reverse of the first line: the family asked for is Arial, yet the style sends it to the
    // default font.
    const TextLine italic ("c", juce::Justification::left, "Arial", 21.0f, "Italic", "FF000000", 0, 0, 10, 10);

    EXPECT_EQ (regular.font.getTypefaceName(), tavrel::widgets::arialTypefaceName());
    EXPECT_FALSE (regular.font.isBold());
    EXPECT_FLOAT_EQ (regular.font.getHeight(), 15.0f);
    EXPECT_EQ (bold.font.getTypefaceName(), tavrel::widgets::arialTypefaceName());
    EXPECT_TRUE (bold.font.isBold());
    EXPECT_EQ (italic.font.getTypefaceName(), juce::Font().getTypefaceName()) << "the framework's default font";
    EXPECT_EQ (bold.colour, juce::Colour (0x80ff0000));
    EXPECT_EQ (juce::Rectangle<int> (regular.x, regular.y, regular.width, regular.height), juce::Rectangle<int> (1, 2, 3, 4));
}

TEST (Drawing, ArialIsLiberationSansHereAndRoundedCornersFollowTheirFlags)
{
    const auto names = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE (names.contains (tavrel::widgets::arialTypefaceName())) << "a typeface this system has";
    // The substitute's name is checked only where Arial is absent; elsewhere the test asks just
    // that the chosen typeface is installed.
    if (! names.contains ("Arial"))
    {
        EXPECT_EQ (tavrel::widgets::arialTypefaceName(), "Liberation Sans");
    }
    EXPECT_EQ (makeArialFont (15.0f).getTypefaceName(), tavrel::widgets::arialTypefaceName());

    juce::Image image (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        // Only the first and last flags are set, which rounds two opposite corners. With radius
        // 10, the middle of pixel (1, 1) is 8.5 from the arc's centre both ways, about 12 in all,
        // so it lies outside the curve and stays clear.
        fillRoundedRectCorners (g, 0, 0, 40, 40, 10, true, false, false, true);
    }
    EXPECT_EQ (pixelAt (image, 1, 1).getAlpha(), 0) << "top left rounded";
    EXPECT_EQ (pixelAt (image, 38, 1).getAlpha(), 255) << "top right square";
    EXPECT_EQ (pixelAt (image, 1, 38).getAlpha(), 255) << "bottom left square";
    EXPECT_EQ (pixelAt (image, 38, 38).getAlpha(), 0) << "bottom right rounded";
}
