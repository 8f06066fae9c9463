// The tab rows: the studio menu's, with the settings icon and the limiter's switch, and the headphone
// menu's categories.
#include "../Scenes.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/SearchBar.h"

namespace
{
/** Stands in for the asset library: a cog as the settings glyph, stored as a path record. */
class CogOnly : public tavrel::widgets::AssetLookup
{
public:
    // Draws the outline through 16 points, 22.5 degrees apart, alternately 10 and 7.5 from the
    // centre at (10, 10), so the glyph fills a box of about 20 by 20.
    CogOnly()
    {
        juce::Path cog;
        // With the even-odd rule the circle added last becomes a hole in the cog; with non-zero
        // winding it could be filled in.
        cog.setUsingNonZeroWinding (false);
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i)
        {
            const float angle = juce::MathConstants<float>::twoPi * (float) i / (float) (teeth * 2);
            const float r = (i % 2 == 0) ? 10.0f : 7.5f;
            const auto p = juce::Point<float> (10.0f, 10.0f).getPointOnCircumference (r, angle);
            i == 0 ? cog.startNewSubPath (p) : cog.lineTo (p);
        }
        cog.closeSubPath();
        cog.addEllipse (6.5f, 6.5f, 7.0f, 7.0f);
        // Writes straight into record, replacing its contents. The stream trims the block to the
        // written size when it is destroyed at the end of the constructor.
        juce::MemoryOutputStream out (record, false);
        cog.writePathToStream (out);
    }
    // Any id other than the settings icon gives empty bytes. The pointer leads into record, which
    // is not changed after construction.
    Bytes getAssetBytes (int id) const override
    {
        if (id != SearchBar::settingsIconId)
            return {};
        return { static_cast<const char*> (record.getData()), (int) record.getSize() };
    }

private:
    juce::MemoryBlock record;
};

/** The bars, which share one asset stand-in, with a caption above each. */
class Bars : public juce::Component
{
public:
    Bars()
    {
        studio.setSelectedItem (1);
        studioStruck.setSelectedItem (2);
        // Sets the switch without notifying listeners, so only its look is under test here.
        studioStruck.bypassSwitch.setToggleState (true, juce::dontSendNotification);
        studioSettings.setSelectedItem (3);

        // The step leaves 30 pixels between bars, of which the caption takes the lower 14. A 25
        // high bar at 16 puts the next one at 71.
        int y = 16;
        for (auto* bar : { &studio, &studioStruck, &studioSettings, &categories })
        {
            bar->setTopLeftPosition (0, y);
            addAndMakeVisible (*bar);
            y += bar->getHeight() + 30;
        }
        setSize (330, y);
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colour (0xff9a9a9b));
        g.setFont (makeArialFont (10.0f));
        // The captions are matched to the bars by position, so their order must follow the list in
        // the loop below, which is also the order of the layout.
        const char* captions[] = { "Headphones selected, switch off", "Limiter selected, switch on (bypassed)",
                                   "settings icon selected", "categories, 32 high, no icon or switch" };
        int i = 0;
        for (auto* bar : { &studio, &studioStruck, &studioSettings, &categories })
            g.drawText (captions[i++], 0, bar->getY() - 14, 320, 12, juce::Justification::left);
    }

    // Declared before the bars, which are initialised with it, so it exists before them and is
    // destroyed after them.
    CogOnly assets;
    SearchBar studio { { "Main Control", "Headphones", "Limiter" }, assets, 25, true, true };
    SearchBar studioStruck { { "Main Control", "Headphones", "Limiter" }, assets, 25, true, true };
    SearchBar studioSettings { { "Main Control", "Headphones", "Limiter" }, assets, 25, true, true };
    SearchBar categories { { "Closed-Back", "Open-Back", "In-Ear" }, assets, 32, false, false };
};

snapshot::Add add { "widgets/search-bar", "studio tabs with settings icon and switch in three states; headphone categories", [] {
    auto bars = std::make_unique<Bars>();
    // The sheet is sized from the bars, so this has to come before they are moved into it.
    auto sheet = std::make_unique<snapshot::Sheet> (bars->getWidth() + 40, bars->getHeight() + 40);
    sheet->place (std::move (bars), 20, 24, "search bars");
    return sheet;
} };
} // namespace
