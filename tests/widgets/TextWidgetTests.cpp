// The text widgets: link texts (plain addresses and anchors) clicked with the mouse, the page-description
// panel, the message panel's emphasis, and the input field's filter and frame.
#include "WindowTestSupport.h"

#include "tavrel/widgets/TextWidgets.h"

using namespace windowtest;

namespace
{
// The frame test works out its expected colours over this black, and OnBlack fills with the same
// constant, so the two can't drift apart.
const juce::Colour black = juce::Colours::black, white = juce::Colours::white;

/** A black backdrop holding one widget at (0, 0), so that translucent text and frames have a known ground. */
struct OnBlack : juce::Component
{
    // The backdrop takes the widget's size once, so size the widget first. It doesn't own the
    // widget either: declare the widget before its backdrop, so that the backdrop is destroyed
    // first.
    explicit OnBlack (juce::Component& widget)
    {
        setSize (widget.getWidth(), widget.getHeight());
        addAndMakeVisible (widget);
    }
    void paint (juce::Graphics& g) override { g.fillAll (black); }
};

struct Link
{
    juce::String url;
    int start, end;
    bool operator== (const Link& other) const { return url == other.url && start == other.start && end == other.end; }
};

// GoogleTest prints the links of a failed comparison through this operator. It finds it by
// argument-dependent lookup, so it has to stay in the namespace of Link.
std::ostream& operator<< (std::ostream& out, const Link& link)
{
    return out << link.url << " " << link.start << ".." << link.end;
}

// Keeps the editor's order, so comparing the result with an expected list also checks the order in
// which the links are stored.
std::vector<Link> linksOf (const HyperlinkTextEditor& editor)
{
    std::vector<Link> links;
    for (const auto& link : editor.getLinks())
        links.push_back ({ link.url, link.start, link.end });
    return links;
}

/** The middle of character i as the editor lays it out. */
juce::Point<float> middleOf (const juce::TextEditor& editor, int i)
{
    return editor.getTextBounds ({ i, i + 1 }).getBounds().toFloat().getCentre();
}

/** A point inside character i, a quarter of its width from its right edge (past the middle). */
juce::Point<float> rightPartOf (const juce::TextEditor& editor, int i)
{
    // Catches a hit test that picks the nearest gap between characters: right of the middle it
    // would answer i + 1, which for the last letter of a link is already its exclusive end.
    const auto box = editor.getTextBounds ({ i, i + 1 }).getBounds().toFloat();
    return { box.getRight() - box.getWidth() * 0.25f, box.getCentreY() };
}

/** The brightest pixel of an area of the image: the colour of fully covered glyph pixels. */
juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour brightest = black;
    // Starting below zero lets even a pure black pixel, whose sum is 0, count as found. On a black
    // ground partly covered glyph pixels are darker than full ones, so the largest sum belongs to
    // the text colour itself: 765 for white, 298 for the error red ff002b.
    int best = -1;
    // Text bounds may reach past the picture, so they are clipped before any pixel is read. If
    // nothing is left, both loops are skipped and the result is black.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixelAt (image, x, y);
            if (const int sum = c.getRed() + c.getGreen() + c.getBlue(); sum > best)
                best = sum, brightest = c;
        }
    return brightest;
}

/** Whether some row of the lower half of the area is lit across nearly its whole width: an underline. */
bool underlined (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starts at the middle and goes two rows past the bottom, as the line may sit just under the
    // text bounds. Unlike brightestIn this doesn't clip, so the area and those two rows must lie
    // inside the image.
    for (int y = area.getCentreY(); y < area.getBottom() + 2; ++y)
    {
        int lit = 0;
        for (int x = area.getX() + 1; x < area.getRight() - 1; ++x)
            lit += pixelAt (image, x, y).getBrightness() > 0.3f ? 1 : 0;
        // The row scan leaves out one column at each side, so an area 100 wide has 98 columns
        // tested and needs 97 lit: one dark pixel is forgiven. Rows through letters fail because
        // of the gaps between them. The area must be wider than 3 pixels, or the threshold drops
        // to zero and the first row passes.
        if (lit >= area.getWidth() - 3)
            return true;
    }
    return false;
}
} // namespace

TEST (HyperlinkTextEditor, FindsEachWebAddressUpToTheBlankOrTheEndOfItsLastWord)
{
    struct Case { juce::String text; std::vector<Link> links; };
    // In the second case the full stop after "/x" is not part of the link, which ends at 23, while
    // the address at the very end runs up to the text's length, 46. In the third, "Café → " is 7
    // characters but 10 bytes in UTF-8, so a byte count would put the start at 10.
    const Case cases[] = {
        { "Visit https://www.vormel.example/tavrel today", { { "https://www.vormel.example/tavrel", 6, 39 } } },
        { "See https://a.example/x. Then http://b.example", { { "https://a.example/x", 4, 23 }, { "http://b.example", 30, 46 } } },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x86\x92 https://a.example/\xc3\xa9t\xc3\xa9/x fin"),
          { { juce::String::fromUTF8 ("https://a.example/\xc3\xa9t\xc3\xa9/x"), 7, 30 } } }, // positions count characters
        { "No address here", {} },
        { "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        HyperlinkTextEditor editor (15.0f, 1.0f, 1.0f);
        editor.setSize (600, 60);
        editor.setTextWithLinks (c.text);
        EXPECT_EQ (editor.getText(), c.text) << "a plain text shows as it is";
        EXPECT_EQ (linksOf (editor), c.links);
    }
}

TEST (HyperlinkTextEditor, UnderlinesItsLinksOnly)
{
    TAVREL_NEEDS_DISPLAY();
    HyperlinkTextEditor editor (15.0f, 1.0f, 1.0f);
    editor.setSize (600, 40);
    OnBlack backdrop (editor);
    editor.setTextWithLinks ("Visit https://www.vormel.example/tavrel today");
    const auto image = snapshot (backdrop);
    EXPECT_TRUE (underlined (image, editor.getTextBounds ({ 6, 39 }).getBounds()));
    EXPECT_FALSE (underlined (image, editor.getTextBounds ({ 40, 45 }).getBounds())) << "the word after the blank";
    EXPECT_FALSE (underlined (image, editor.getTextBounds ({ 0, 5 }).getBounds()));

    editor.setTextWithLinks ("Visit https://www.vormel.example/tavrel today");
    // In the new text characters 6 to 13 are the plain word "nothing", a place that the previous
    // link covered with its range 6 to 39. The new link starts only at 17.
    editor.setTextWithLinks ("Visit nothing of https://www.vormel.example/ today");
    EXPECT_FALSE (underlined (snapshot (backdrop), editor.getTextBounds ({ 6, 13 }).getBounds()))
        << "an old link's underline does not stay behind";
}

TEST (HyperlinkTextEditor, AClickOnALinkOpensItAndAClickBesideItGoesToTheOwner)
{
    TAVREL_NEEDS_DISPLAY();
    HyperlinkTextEditor editor (15.0f, 1.0f, 1.0f);
    editor.setSize (500, 60);
    const juce::String text ("Visit http://www.vormel.example/tavrel today");
    editor.setTextWithLinks (text);
    int outside = 0;
    editor.onClickOutsideLinks = [&] (const juce::MouseEvent&) { ++outside; };
    OnScreen screen (editor);
    OpenedAddresses opened;

    struct Case { juce::String where; juce::Point<float> at; bool link; };
    const int end = text.indexOf (" today");
    // The points are taken from the laid-out text, so the text has to be set before this table is
    // built. The blank sits at index end, the first one no longer in the link, and end + 3 is the
    // "d" of "today".
    const Case cases[] = {
        { "first letter of the link", middleOf (editor, 6), true },
        { "right part of its last letter", rightPartOf (editor, end - 1), true },
        { "the blank after it", middleOf (editor, end), false },
        { "the word after it", middleOf (editor, end + 3), false },
        { "below the text", { 100.0f, 50.0f }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        opened.addresses.clear();
        // The counter runs on through all cases, so each one compares it with its value before the
        // click. The opened addresses are cleared instead.
        const int before = outside;
        // The cursor depends on where the mouse is, so the move has to come before the cursor
        // check, and the check before the click.
        screen.move (c.at);
        EXPECT_EQ (editor.getMouseCursor() == juce::MouseCursor::PointingHandCursor, c.link) << "the hand over a link";
        screen.click (c.at);
        if (c.link)
            EXPECT_EQ (opened.addresses, std::vector<juce::String> { "https://www.vormel.example/tavrel" }) << "upgraded to https";
        else
            EXPECT_TRUE (opened.addresses.empty());
        EXPECT_EQ (outside - before, c.link ? 0 : 1);
    }
    EXPECT_EQ (editor.getText(), text) << "clicks change nothing";
}

TEST (HrefTextEditor, ShowsEachAnchorsVisibleTextAtItsOwnPlaceInTheShownText)
{
    struct Case { juce::String name, text, shown; std::vector<Link> links; };
    // Positions refer to the shown text, after markup is taken out. A plain address that an anchor
    // also has is dropped, whatever its capitals, but its surroundings stay: "Mirror  and " keeps
    // both blanks and is 12 long, so "the page" is 12 to 20. An address that is the anchor's own
    // visible text survives. Capital markup gives no link and leaves its address and text behind
    // as "xy", and an anchor that is never closed stays as typed.
    const Case cases[] = {
        { "two anchors", "Read <a href='https://a.example/one'>the guide</a> or <a href='https://b.example/two'>the video</a>.",
          "Read the guide or the video.", { { "https://a.example/one", 5, 14 }, { "https://b.example/two", 18, 27 } } },
        { "closing at the very end", "Go <a href='https://a.example'>here</a>", "Go here", { { "https://a.example", 3, 7 } } },
        { "address also as plain text", "Mirror https://a.example/x and <a href='https://a.example/x'>the page</a>",
          "Mirror  and the page", { { "https://a.example/x", 12, 20 } } },
        { "plain address after the anchor", "<a href='https://a.example/x'>the page</a> or https://A.example/x!",
          "the page or !", { { "https://a.example/x", 0, 8 } } },
        { "markup in capitals before it", "<A HREF='x'>y</A> then <a href='https://a.example'>link</a>", "xy then link",
          { { "https://a.example", 8, 12 } } },
        { "visible text is the address", "<a href='https://a.example'>https://a.example</a> ok", "https://a.example ok",
          { { "https://a.example", 0, 17 } } },
        { "no closing tag", "<a href='https://a.example'>no end", "<a href='https://a.example'>no end", {} },
        { "no anchor", "Just text", "Just text", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HrefTextEditor editor (15.0f, 1.0f, 1.0f);
        editor.setSize (600, 60);
        editor.setTextWithLinks (c.text);
        EXPECT_EQ (editor.getText(), c.shown);
        EXPECT_EQ (linksOf (editor), c.links);
        // Ties each link's range to the text really shown, independently of the numbers in the
        // table. Cases without links pass through here without a check.
        for (const auto& link : editor.getLinks())
            EXPECT_EQ (editor.getText().substring (link.start, link.end), link.displayText);
    }
}

TEST (HrefTextEditor, EachAnchorOpensItsOwnAddressAndOneThatIsNotAWebAddressOpensNothing)
{
    TAVREL_NEEDS_DISPLAY();
    HrefTextEditor editor (15.0f, 1.0f, 1.0f);
    editor.setSize (600, 60);
    editor.setTextWithLinks ("Mirror https://a.example/one: <a href='https://a.example/one'>the guide</a>, "
                             "<a href='https://b.example/two'>the video</a> or <a href='javascript:alert(1)'>this</a>");
    // Stops the test here if the count is wrong, since the clicks below take their places from
    // this list. The javascript anchor counts as a link, while the plain address at the start
    // doesn't.
    ASSERT_EQ (editor.getLinks().size(), 3u);
    int outside = 0;
    editor.onClickOutsideLinks = [&] (const juce::MouseEvent&) { ++outside; };
    OnScreen screen (editor);
    OpenedAddresses opened;

    // Halfway between start and exclusive end is a character of the link itself. The addresses
    // pile up over all three clicks, so the comparison after the loop also checks their order.
    for (const auto& link : editor.getLinks())
        screen.click (middleOf (editor, (link.start + link.end) / 2));
    EXPECT_EQ (opened.addresses, (std::vector<juce::String> { "https://a.example/one", "https://b.example/two" }));
    EXPECT_EQ (outside, 0) << "the third is a link all the same, which opens nothing";
}

TEST (TextPanel, ShowsTheChosenPageAndIsTallerForLaterPagesOfAStudioWithoutExtraImage)
{
    // Each description holds exactly one address, which is why every case below expects one link.
    // The pages are numbered 0 to 2.
    struct Studio : TextPanel::Pages
    {
        int getNumPages() const override { return 3; }
        juce::String getPageDescription (int page) const override { return "Page " + juce::String (page) + " https://p.example/" + juce::String (page); }
        bool hasExtraImage() const override { return extraImage; }
        bool extraImage = false;
    };
    Studio studio;
    PageControl control (480);
    TextPanel panel;
    EXPECT_EQ (panel.scrollLookAndFeel.getDefaultScrollbarWidth(), 25);

    panel.pageChanged (control, 0);
    EXPECT_TRUE (panel.getText().isEmpty()) << "no studio yet";

    panel.studio = &studio;
    struct Case { bool extraImage; int page; juce::String text; int height; };
    // The cases share one panel, so their order matters. Only page 2 without an extra image gets
    // the height 183. Page 3 is past the last page: the panel keeps the text and link of page 2
    // from the case before, yet has the height 142 although there is no extra image.
    for (const auto& c : { Case { false, 1, "Page 1 https://p.example/1", 142 }, Case { false, 2, "Page 2 https://p.example/2", 183 },
                           Case { true, 2, "Page 2 https://p.example/2", 142 }, Case { false, 3, "Page 2 https://p.example/2", 142 } })
    {
        SCOPED_TRACE (c.page);
        studio.extraImage = c.extraImage;
        panel.pageChanged (control, c.page);
        EXPECT_EQ (panel.getText(), c.text);
        EXPECT_EQ (panel.getHeight(), c.height);
        EXPECT_EQ (panel.getWidth(), 262);
        EXPECT_EQ (panel.getLinks().size(), 1u);
    }
}

TEST (BoldTextEditor, DrawsTheEmphasisedPartWhiteBetweenTextOfThePanelsColourAndKeepsItWhenClicked)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case { juce::String name; bool grey, error; juce::Colour text; };
    for (const auto& c : { Case { "grey", true, false, juce::Colour (0xffbfbfbf) }, Case { "error", false, true, juce::Colour (0xffff002b) },
                           Case { "error wins over grey", true, true, juce::Colour (0xffff002b) } })
    {
        SCOPED_TRACE (c.name);
        BoldTextEditor panel (700, 40, 20, c.grey, true, c.error);
        OnBlack backdrop (panel);
        OnScreen screen (backdrop);
        const juce::String first ("We sent a PIN number to "), address ("someone@vormel.example"), last (". Please enter it below.");
        panel.setMessage (first, address, last);
        EXPECT_EQ (panel.editor.getText(), first + address + last);

        const auto& editor = panel.editor;
        // Takes a new picture at each call, so the same check can be used before and after the
        // click. The three ranges follow each other without a gap: the emphasis starts at the
        // length of the first part and ends where the last part begins.
        auto colours = [&] {
            const auto image = snapshot (backdrop);
            return std::array<juce::Colour, 3> {
                brightestIn (image, editor.getTextBounds ({ 0, first.length() }).getBounds()),
                brightestIn (image, editor.getTextBounds ({ first.length(), first.length() + address.length() }).getBounds()),
                brightestIn (image, editor.getTextBounds ({ first.length() + address.length(), editor.getTotalNumChars() }).getBounds()) };
        };
        auto check = [&] {
            const auto [before, emphasis, after] = colours();
            EXPECT_TRUE (coloursNear (before, c.text, 6));
            EXPECT_TRUE (coloursNear (emphasis, white, 6));
            EXPECT_TRUE (coloursNear (after, c.text, 6));
        };
        check();
        // Clicks into the first part, then lets pending messages run, so that a recolouring set
        // off by the click would show in the second check.
        screen.click (middleOf (editor, 3));
        pump();
        check();
    }

    BoldTextEditor panel (300, 40, 15, false, false, false);
    panel.setMessage ("a", "b", "c");
    // Three empty parts must replace the earlier message, not add to it.
    panel.setMessage ({}, {}, {});
    EXPECT_TRUE (panel.editor.getText().isEmpty());
}

TEST (TextEditorComponent, CutsPastedTextToTheFieldsLengthAndKeepsOnlyTheAddressCharacters)
{
    TAVREL_NEEDS_DISPLAY();
    const juce::String symbols ("!#$%&'*+-/=?^_`{|}~.\"(),:;<>@[\\]");
    struct Case { juce::String name; int maxLength; juce::String before, pasted, after; bool tooLong, removed; };
    // The flag tooLong compares the pasted length with the limit, not with the room left. Six
    // digits into a field of six that holds five are cut to one, giving "123451", but 6 is not
    // over 6, so it stays false; seven digits set it. A limit of 0 cuts nothing, though one
    // character is over 0 and sets the flag.
    const Case cases[] = {
        { "six digits into five of six", 6, "12345", "123456", "123451", false, false },
        { "seven digits into five of six", 6, "12345", "1234567", "123451", true, false },
        { "into a full field", 6, "123456", "7", "123456", false, false },
        { "into a field holding more than it may", 6, "12345678", "9", "12345678", false, false },
        { "an accented letter", 40, "me", juce::String::fromUTF8 ("\xc3\xa9"), "me", false, true },
        { "blanks and a line break", 40, "", "a b\nc", "abc", false, true },
        { "the 32 symbols, letters and digits", 80, "", symbols + "aZ09", symbols + "aZ09", false, false },
        { "no limit", 0, "123456789", "0", "1234567890", true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TextEditorComponent field (300, c.maxLength);
        std::vector<std::pair<bool, bool>> reports;
        field.restriction.onFiltered = [&] (bool tooLong, bool removed) { reports.emplace_back (tooLong, removed); };
        OnScreen screen (field);
        // Setting the text directly goes past the filter. That is how a field of six can start
        // with eight characters, and why the list of reports holds nothing but the paste.
        field.editor.setText (c.before, false);
        // The paste goes in at the caret, and the expected texts have it at the end.
        field.editor.moveCaretToEnd();

        juce::SystemClipboard::copyTextToClipboard (c.pasted);
        field.editor.paste();
        EXPECT_EQ (field.editor.getText(), c.after);
        // Each paste gives exactly one report, even if nothing was cut or removed, and also when
        // several characters were dropped, as in "a b\nc".
        EXPECT_EQ (reports, (std::vector<std::pair<bool, bool>> { { c.tooLong, c.removed } }));
    }
}

TEST (TextEditorComponent, TypedKeysGoThroughTheFilterAndReturnEndsTheEditing)
{
    TAVREL_NEEDS_DISPLAY();
    TextEditorComponent field (300, 40);
    std::vector<std::pair<bool, bool>> reports;
    field.restriction.onFiltered = [&] (bool tooLong, bool removed) { reports.emplace_back (tooLong, removed); };
    EXPECT_FALSE (field.editor.isCaretVisible()) << "hidden until the field's first change arrives";
    OnScreen screen (field);
    pump (50);
    EXPECT_TRUE (field.editor.isCaretVisible());
    EXPECT_TRUE (field.editor.isEmpty());

    screen.click (screen.centreOf (field.editor));
    // Keys given to the window's peer go to the component with the focus, so without it the rest
    // of the test would say nothing about the field.
    ASSERT_TRUE (field.editor.hasKeyboardFocus (false));
    auto* peer = field.getPeer();
    // Each key press is filtered on its own, so three keys give three reports. The accented letter
    // is dropped and its report says so.
    for (const auto character : { (juce::juce_wchar) 'a', (juce::juce_wchar) 0xe9, (juce::juce_wchar) '@' })
        peer->handleKeyPress (juce::KeyPress (0, {}, character));
    EXPECT_EQ (field.editor.getText(), "a@");
    EXPECT_EQ (reports, (std::vector<std::pair<bool, bool>> { { false, false }, { false, true }, { false, false } }));

    EXPECT_FALSE (field.editingEnded);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pump();
    EXPECT_TRUE (field.editingEnded);
}

TEST (TextEditorComponent, ItsFrameLightsUpUnderTheMouseAndWhilePressed)
{
    TAVREL_NEEDS_DISPLAY();
    TextEditorComponent field (300, 40);
    OnBlack backdrop (field);
    OnScreen screen (backdrop);
    screen.leave();

    // The outline is drawn over the fill, not over the bare black, so it is blended second. The
    // normal fill is about 26 of 255 and its outline about 60; the lit ones are 51 and about 133.
    const auto frame = [] (float fill, float outline) {
        const auto filled = over (white.withAlpha (fill), black);
        return std::pair { filled, over (white.withAlpha (outline), filled) };
    };
    const auto normal = frame (0.1f, 0.15f), lit = frame (0.2f, 0.4f);
    const auto seen = [&] {
        const auto image = snapshot (backdrop);
        // Inside the field right of the text area, and on the outline at the middle of the left edge.
        return std::pair { pixelAt (image, 294, 19), pixelAt (image, 1, 19) };
    };
    const auto expect = [&] (std::pair<juce::Colour, juce::Colour> expected, const char* state) {
        const auto [fill, outline] = seen();
        EXPECT_TRUE (coloursNear (fill, expected.first)) << state << " fill";
        EXPECT_TRUE (coloursNear (outline, expected.second)) << state << " outline";
    };

    expect (normal, "normal");
    screen.move ({ 150.0f, 19.0f }); // over the text area
    expect (lit, "hovered");
    screen.leave();
    expect (normal, "left");
    screen.move ({ 296.0f, 19.0f }); // over the frame right of the text area
    expect (lit, "hovered at the side");
    screen.leave();

    // The flag only turns off the lighting by hovering. A press still lights the frame, which
    // stays lit after the release until the mouse leaves, so these steps build on each other and
    // need this order.
    field.hoverHighlight = false; // the owner is busy
    screen.move ({ 150.0f, 19.0f });
    expect (normal, "busy");
    screen.press ({ 150.0f, 19.0f });
    expect (lit, "pressed");
    screen.release ({ 150.0f, 19.0f });
    expect (lit, "released");
    screen.leave();
    expect (normal, "left again");
}
