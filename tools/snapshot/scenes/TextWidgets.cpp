// The text widgets: link texts, the message panel with its emphasis and as an error, the input field empty
// and filled, the round progress, and the white and trackless scroll bars.
#include "../Scenes.h"

#include "tavrel/widgets/BarLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

namespace
{
/** The round progress at a fixed value, drawn as its look-and-feel draws a square bar. */
class RoundProgress : public juce::Component
{
public:
    // The size is fixed here because nothing else in this file lays the component out.
    explicit RoundProgress (double v) : value (v) { setSize (40, 40); }
    void paint (juce::Graphics& g) override
    {
        // The value goes straight into the drawing call, so the picture shows exactly that
        // progress at once; a juce::ProgressBar painting itself moves towards its value over time.
        // The bar is passed only because the method's signature asks for one.
        lookAndFeel.drawProgressBar (g, bar, getWidth(), getHeight(), value, {});
    }

private:
    // The progress bar keeps a reference to the double it is built with, so unused has to be
    // declared before bar and outlive it.
    double value, unused = 0.0;
    juce::ProgressBar bar { unused };
    ProgressBarLnF lookAndFeel;
};

// Page source with a single page: the index is ignored, and the text carries two bare web
// addresses in running prose, one followed by a word and one by a full stop.
class Studio : public TextPanel::Pages
{
public:
    int getNumPages() const override { return 1; }
    juce::String getPageDescription (int) const override
    {
        return "A live room of 120 square metres with a high wooden ceiling, recorded from the engineer's chair "
               "with the monitors at their usual place. The early reflections come from the side walls, the "
               "late ones from the stone back wall. More at https://www.vormel.example/studios/north and "
               "in the notes on the speakers, https://www.vormel.example/speakers. The room was measured at "
               "three listening heights; the middle one is used here. The desk, the chairs and the sofa at the back "
               "stayed in the room while it was measured, as they are when the room is in use.";
    }
    bool hasExtraImage() const override { return false; }
};

/** A page-description panel with its white scroll bar, and a trackless bar beside it. */
class Panels : public juce::Component
{
public:
    Panels()
    {
        // The page source is assigned before pageChanged, so the panel has it by the time it is
        // told to show page 0.
        panel.studio = &studio;
        panel.setLookAndFeel (&panel.scrollLookAndFeel);
        panel.setScrollBarThickness (panel.scrollLookAndFeel.getDefaultScrollbarWidth());
        panel.pageChanged (control, 0);
        addAndMakeVisible (panel);

        bar.setLookAndFeel (&trackless);
        bar.setRangeLimits (0.0, 100.0);
        // Start 30 and length 30 on a range of 0 to 100: the thumb covers 30 to 60, which leaves
        // track visible above and below it.
        bar.setCurrentRange (30.0, 30.0);
        bar.setAutoHide (false);
        bar.setBounds (290, 0, 8, 142);
        addAndMakeVisible (bar);
        setSize (300, 142);
    }
    // The bar only points to its look-and-feel, so the link is cut before the members are
    // destroyed.
    ~Panels() override { bar.setLookAndFeel (nullptr); }

private:
    // Members are destroyed in reverse order, so studio outlives the panel that points to it, and
    // trackless outlives the bar.
    Studio studio;
    PageControl control { 480 };
    TextPanel panel;
    TracklessScrollBarLookAndFeel trackless;
    juce::ScrollBar bar { true };
};

// A namespace-scope object: its constructor runs during static initialisation and hands over the
// name, the description and the function that builds the sheet.
snapshot::Add add { "widgets/text", "link texts, message panels, input fields, round progress, scroll bars", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (760, 560);

    auto links = std::make_unique<HyperlinkTextEditor> (12.0f, 1.1666666f, 1.0f);
    links->setSize (330, 60);
    links->setTextWithLinks ("The studio's page is https://www.vormel.example/studios and the speakers are at "
                             "http://www.vormel.example/speakers for the curious.");
    sheet->place (std::move (links), 20, 30, "plain text with two links");

    // Same size and constructor arguments as the editor before it, but the input differs: here the
    // links come as anchor tags with their own wording, there as addresses standing in the text.
    auto anchors = std::make_unique<HrefTextEditor> (12.0f, 1.1666666f, 1.0f);
    anchors->setSize (330, 60);
    anchors->setTextWithLinks ("Read <a href='https://www.vormel.example/guide'>the guide</a> or watch "
                               "<a href='https://www.vormel.example/video'>the video</a> before you start.");
    sheet->place (std::move (anchors), 400, 30, "anchor text with two anchors");

    auto message = std::make_unique<BoldTextEditor> (420, 40, 15, true, false, false);
    // The three strings are the text before the emphasis, the emphasised part and the text after
    // it.
    message->setMessage ("We sent a PIN number to ", "someone@vormel.example", ". Please enter it below.");
    sheet->place (std::move (message), 20, 120, "grey message, emphasised address, centred");

    auto error = std::make_unique<BoldTextEditor> (300, 40, 15, false, true, true);
    // An empty middle string leaves no emphasised part, so the two sentences follow each other
    // directly.
    error->setMessage ("The PIN is not valid. ", "", "Please try again.");
    sheet->place (std::move (error), 460, 120, "error message, left");

    auto empty = std::make_unique<TextEditorComponent> (330, 60);
    // The placeholder shows only while the editor holds no text, so this specimen sets none.
    empty->editor.setTextToShowWhenEmpty ("E-mail address", juce::Colour (0xff9a9a9b));
    sheet->place (std::move (empty), 20, 200, "input field, empty");

    auto filled = std::make_unique<TextEditorComponent> (330, 60);
    filled->editor.setText ("someone@vormel.example", false);
    sheet->place (std::move (filled), 400, 200, "input field, filled");

    auto hovered = std::make_unique<TextEditorComponent> (330, 6);
    hovered->editor.setText ("123456", false);
    // No mouse reaches a specimen, so the hover colours are set by hand.
    hovered->fillColour = juce::Colours::white.withAlpha (0.2f); // as under the mouse
    hovered->outlineColour = juce::Colours::white.withAlpha (0.4f);
    sheet->place (std::move (hovered), 20, 270, "input field under the mouse (PIN)");

    sheet->place (std::make_unique<RoundProgress> (0.25), 400, 270, "progress 0.25");
    // A value outside 0 to 1 is JUCE's way of saying that the progress is unknown, so this shows
    // the other drawing path.
    sheet->place (std::make_unique<RoundProgress> (-1.0), 500, 270, "progress -1");
    sheet->place (std::make_unique<RoundProgress> (0.7), 600, 270, "progress 0.7");

    sheet->place (std::make_unique<Panels>(), 20, 350, "text panel 262 x 142, white scroll bar; trackless bar");
    return sheet;
} };
} // namespace
