// The headphones through the real window: headphoneModel of the real processor and the headphone menu
// under a real mouse, a catalogue downloaded by the service client from the fake service (its rebuild
// reported from the worker thread), what the engine makes of it, and the notice strip's dismissal as a
// new instance reads the store again.
#include "EditorWorld.h"
#include "FakeService.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/service/ServiceTransport.h"

using windowworld::EditorTest;
using windowworld::pumpUntil;

namespace
{
struct CatalogueModel
{
    const char* name;
    const char* type;
    int position;
};

/** A catalogue text as the service serves it: one brand, "Model A" the default model. */
juce::String catalogueText (const juce::String& version, const std::vector<CatalogueModel>& models,
                            const juce::String& notification = {})
{
    juce::StringArray lines { "g.ver,," + version + ",1", "g.brands,,Acme,1", "g.model_default,,Model A,1" };
    if (notification.isNotEmpty())
        lines.addArray ({ "g.notification,," + notification + ",1", "g.shownotification,,1,1" });
    lines.add ("g.number,," + juce::String ((int) models.size()) + ",1");
    for (size_t i = 0; i < models.size(); ++i)
    {
        const auto section = "m" + juce::String ((int) i) + ".";
        lines.addArray ({ section + "name,," + models[i].name + ",1", section + "brand,,Acme,1",
                          section + "type,," + models[i].type + ",1",
                          section + "position,," + juce::String (models[i].position) + ",1" });
    }
    return lines.joinIntoString ("\n") + "\n";
}

std::vector<juce::String> namesOf (const std::vector<HeadsetInfo*>& cards)
{
    std::vector<juce::String> names;
    for (const auto* card : cards)
        names.push_back (card->getName());
    return names;
}

std::vector<juce::String> names (std::initializer_list<const char*> list)
{
    return std::vector<juce::String> (list.begin(), list.end());
}

class HeadsetWindowTest : public EditorTest
{
protected:
    /** The service announces this catalogue version and serves its text. */
    void serveCatalogue (const juce::String& version, const juce::String& text)
    {
        fake->script (R"({
            "/api/status-check/v1.0": {"json": {"status_code": 200, "timestamp": "t1"}},
            "/api/v1.0/studios/videos": {"json": {"status_code": 200}},
            "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
                "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": ")"
                      + version + R"("}}}},
            "/files/catalogue.txt": {"body": )" + juce::JSON::toString (text) + "}}");
    }

    /** Runs service passes until the catalogue has been downloaded `count` times in all and the pass has
        ended, then lets the window handle what the worker posted. */
    void awaitDownloads (size_t count)
    {
        auto& api = processor->getApiHelper();
        const bool done = pumpUntil ([&]
        {
            if (fake->requestsTo ("/files/catalogue.txt").size() >= count && ! api.isServiceWorkerRunning())
                return true;
            if (! api.isServiceWorkerRunning() && (! api.isTimerRunning() || api.getTimerInterval() > 20))
                api.startTimer (20);
            return false;
        }, 20000);
        ASSERT_TRUE (done) << "download " << count << " of the catalogue";
        windowtest::pump (700); // the posted rebuild, and the editor's timer
    }

    int model() { return juce::roundToInt (plain (ParameterId::headphoneModel)); }
    HeadsetInfoPanel& list() { return editor->headsetMenu.getList(); }
    juce::String currentName()
    {
        const auto* card = editor->headsetMenu.getCurrentCard();
        return card != nullptr ? card->getName() : juce::String ("(none)");
    }
    /** A point on a shown card's picture, in the window. */
    juce::Point<float> pointOn (const HeadsetInfo& card)
    {
        return editor->getLocalPoint (&card, juce::Point<float> (40.0f, 46.0f));
    }
    HeadsetInfo& shownCard (const juce::String& name)
    {
        for (auto* card : list().getShownCards())
            if (card->getName() == name)
                return *card;
        ADD_FAILURE() << name << " is not shown";
        return *list().getShownCards().front();
    }

    static constexpr juce::Point<float> menuStrip { 40.0f, 30.0f };

};

const std::vector<CatalogueModel> firstCatalogue {
    // Model B and Model C share place 1 (C, the later, takes it); place 2 stays empty.
    { "Model A", "Closed-Back", 0 }, { "Model B", "In-Ear", 1 }, { "Model C", "In-Ear", 1 },
    { "OB-8", "Open-Back", 3 },      { "Model E", "Open-Back", 4 },
};
// OB-8 moves to the top; Model E to place 3, Model C shares place 1 again, place 2 stays empty.
const std::vector<CatalogueModel> secondCatalogue {
    { "OB-8", "Open-Back", 0 }, { "Model A", "Closed-Back", 1 }, { "Model C", "In-Ear", 1 }, { "Model E", "Open-Back", 3 },
};
} // namespace

TEST_F (HeadsetWindowTest, TheHeadphoneParameterChoosesTheCardAndOnlyAReleaseOnACardChoosesOne)
{
    TAVREL_NEEDS_DISPLAY();
    silenceService();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    ASSERT_FALSE (e.onboarding.isVisible());
    auto& menu = e.headsetMenu;

    // The processor's headphoneModel (11) is the only source of the first selection.
    ASSERT_EQ (model(), 11);
    EXPECT_EQ (currentName(), "OB-8");
    EXPECT_EQ (list().getSelectedCard(), list().findCard (11));
    EXPECT_EQ (menu.getBounds(), juce::Rectangle<int> (0, 0, 287, 63));

    screen->click (menuStrip);
    ASSERT_TRUE (menu.isMenuOpen());
    EXPECT_EQ (menu.getTabs().getSelectedIndex(), 1) << "Open-Back";
    EXPECT_EQ (namesOf (list().getShownCards()),
               names ({ "OB-1", "OB-2", "OB-3", "OB-4", "OB-5", "OB-6", "OB-7", "OB-8", "OB-9", "OB-10", "OB-11" }));
    EXPECT_EQ (menu.getHeight(), 480) << "the studio's height";

    // A host change on another thread moves the selection and closes the menu.
    onOtherThread ([this] { setPlain (ParameterId::headphoneModel, 17.0f); });
    ASSERT_TRUE (pumpUntil ([&] { return currentName() == "IE-4"; }));
    EXPECT_EQ (list().findCard (11)->getState(), HeadsetInfo::normal);
    EXPECT_FALSE (menu.isMenuOpen());

    screen->click (menuStrip);
    ASSERT_EQ (menu.getTabs().getSelectedIndex(), 2) << "In-Ear";
    ASSERT_EQ (namesOf (list().getShownCards()), names ({ "IE-1", "IE-2", "IE-3", "IE-4", "IE-5" }));

    struct Case { const char* what; std::function<juce::Point<float>()> releaseAt; };
    const Case cases[] = {
        { "on the next card", [&] { return pointOn (shownCard ("IE-3")); } },
        { "on the studio picture, outside the menu", [] { return juce::Point<float> (600.0f, 300.0f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto to = c.releaseAt();
        screen->press (pointOn (shownCard ("IE-2")));
        screen->drag (to);
        screen->release (to);
        EXPECT_EQ (model(), 17);
        EXPECT_EQ (currentName(), "IE-4");
        EXPECT_TRUE (menu.isMenuOpen());
    }

    screen->click (pointOn (shownCard ("IE-2")));
    EXPECT_EQ (model(), 3);
    EXPECT_EQ (currentName(), "IE-2");
    EXPECT_EQ (list().getSelectedCard(), list().findCard (3));
    EXPECT_FALSE (menu.isMenuOpen());
    EXPECT_EQ (menu.getHeight(), 63);
}

TEST_F (HeadsetWindowTest, ADownloadedCatalogueKeepsTheModelByNameAndSelectsByModelIndexNotByPlace)
{
    TAVREL_NEEDS_DISPLAY();
    useFakeService();
    serveCatalogue ("13", catalogueText ("13", firstCatalogue));
    addUser ("ana");
    auto& e = openEditor();
    awaitDownloads (1);
    auto& dsp = processor->getDSP();

    // The rebuild reported by the worker kept OB-8 (model 11 before) by its name, now model index 3.
    EXPECT_EQ (namesOf (list().getListedCards()), names ({ "Model A", "Model C", "OB-8", "Model E" }));
    EXPECT_EQ (model(), 3);
    EXPECT_EQ (currentName(), "OB-8");
    EXPECT_EQ (dsp.getHeadphoneEntry (3).modelName, "OB-8") << "the engine uses the model the window shows";
    EXPECT_EQ (dsp.getHeadphoneEntry (1).modelName, "Model C");

    // Model indices from the host, past the gap at place 2.
    struct Case { int index; const char* shown; };
    for (const auto& c : { Case { 4, "Model E" }, Case { 2, "Model E" }, Case { 0, "Model A" }, Case { 1, "Model C" } })
    {
        setPlain (ParameterId::headphoneModel, (float) c.index);
        windowtest::pump (30);
        EXPECT_EQ (currentName(), c.shown) << c.index;
        EXPECT_EQ (list().getSelectedCard(), e.headsetMenu.getCurrentCard()) << c.index;
    }

    setPlain (ParameterId::headphoneModel, 4.0f);
    windowtest::pump (30);
    screen->click (menuStrip);
    ASSERT_EQ (e.headsetMenu.getTabs().getSelectedIndex(), 1) << "Open-Back";
    ASSERT_EQ (namesOf (list().getShownCards()), names ({ "OB-8", "Model E" }));
    screen->click (pointOn (shownCard ("OB-8")));
    EXPECT_EQ (model(), 3) << "a catalogue card sets its model index, not its place in the list";
    EXPECT_EQ (currentName(), "OB-8");

    // A newer catalogue moves OB-8 to place 0: still chosen, and the parameter and the engine follow.
    serveCatalogue ("14", catalogueText ("14", secondCatalogue));
    awaitDownloads (2);
    EXPECT_EQ (namesOf (list().getListedCards()), names ({ "OB-8", "Model C", "Model E" }));
    EXPECT_EQ (model(), 0);
    EXPECT_EQ (currentName(), "OB-8");
    EXPECT_EQ (dsp.getHeadphoneEntry (0).modelName, "OB-8");

    // The same catalogue announced again from another thread: new cards, the same choice, and the menu
    // shows a card that is in the list.
    const auto* before = e.headsetMenu.getCurrentCard();
    onOtherThread ([&e] { e.headphoneCatalogueUpdated(); });
    ASSERT_TRUE (pumpUntil ([&] { return e.headsetMenu.getCurrentCard() != before && e.headsetMenu.getCurrentCard() != nullptr; }));
    EXPECT_EQ (currentName(), "OB-8");
    EXPECT_EQ (model(), 0);
    EXPECT_EQ (list().getSelectedCard(), e.headsetMenu.getCurrentCard());
    EXPECT_EQ (e.headsetMenu.getCurrentCard()->getParentComponent(), &list());
    windowtest::snapshot (e.headsetMenu);

    // Announced as the window closes: what was posted finds no window and does nothing.
    onOtherThread ([&e] { e.headphoneCatalogueUpdated(); });
    closeEditor();
    windowtest::pump (100);

    // A new instance reads the stored catalogue; the host's model index chooses the card, not the
    // catalogue's default model.
    processor.reset();
    makeProcessor();
    setPlain (ParameterId::headphoneModel, 3.0f);
    openEditor();
    windowtest::pump (50);
    EXPECT_EQ (namesOf (list().getListedCards()), names ({ "OB-8", "Model C", "Model E" }));
    EXPECT_EQ (currentName(), "Model E");
    EXPECT_EQ (model(), 3);
}

TEST_F (HeadsetWindowTest, TheNoticeStripsDismissalSurvivesANewInstanceReadingTheStoreUntilANewCatalogue)
{
    TAVREL_NEEDS_DISPLAY();
    useFakeService();
    serveCatalogue ("13", catalogueText ("13", firstCatalogue, "New models<comma/> more to come"));
    addUser ("ana");
    openEditor();
    awaitDownloads (1);

    auto& strip = editor->headsetNotice;
    ASSERT_TRUE (strip.isVisible());
    EXPECT_EQ (strip.text.getText(), "New models, more to come");
    EXPECT_EQ (strip.getPosition(), juce::Point<int> (97, 46));

    screen->click (screen->centreOf (strip.dismissButton));
    EXPECT_FALSE (strip.isVisible());
    EXPECT_TRUE (store().isHeadphonesMessageDismissed());

    // A new instance over the same data folder: its client holds the stored catalogue with its notice,
    // its store the dismissal.
    closeEditor();
    processor.reset();
    makeProcessor();
    ASSERT_TRUE (processor->getApiHelper().getCatalogue().shownotification);
    EXPECT_TRUE (store().isHeadphonesMessageDismissed());
    auto& second = openEditor();
    settle();
    EXPECT_FALSE (second.headsetNotice.isVisible());
    EXPECT_EQ (fake->requestsTo ("/files/catalogue.txt").size(), 1u) << "the same version is not fetched again";

    // A newer catalogue brings its notice back.
    serveCatalogue ("14", catalogueText ("14", secondCatalogue, "One more model"));
    awaitDownloads (2);
    EXPECT_TRUE (second.headsetNotice.isVisible());
    EXPECT_EQ (second.headsetNotice.text.getText(), "One more model");
    EXPECT_FALSE (store().isHeadphonesMessageDismissed());
}
