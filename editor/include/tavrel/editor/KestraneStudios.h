// The built-in catalog of the six simulated studios, their sixteen speakers and information pages.
// The processor holds it for its per-studio memories; the editor shows its records.
#pragma once

#include "tavrel/editor/ProductCollection.h"
#include "tavrel/widgets/TextWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <set>

class AssetAccess;

/** PNG bytes owned by the asset library, kept undecoded until drawn. */
struct StoredImage
{
    const void* data = nullptr;
    int size = 0;

    /** Decodes through the framework's image cache (a given pointer is decoded once while cached). */
    juce::Image decode() const;
};

class SpeakerInfo : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Hears the mouse on any speaker tile. A listener unregisters from every speaker it registered with
        when it goes, so no speaker keeps a pointer into a closed editor. */
    class MouseStateListener
    {
    public:
        virtual ~MouseStateListener();
        virtual void entered (SpeakerInfo& speaker, const juce::MouseEvent& e) = 0;
        virtual void exited (const juce::MouseEvent& e) = 0;
        virtual void pressed (SpeakerInfo& speaker, const juce::MouseEvent& e) = 0;

    private:
        friend class SpeakerInfo;
        std::set<SpeakerInfo*> registeredWith;
    };

    SpeakerInfo();
    ~SpeakerInfo() override;

    void setMouseListener (MouseStateListener* listener);
    MouseStateListener* getMouseListener() const noexcept { return mouseListener; }

    /** The tile's second line: the model, and for a catalog speaker its listening angle ("8030C - 65º"). */
    juce::String getSecondLine() const;

    // The tile: a selected or disabled tile ignores the mouse.
    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    enum State
    {
        selected = 0,
        hovered = 1,
        pressed = 2,
        normal = 3
    };

    juce::Image icon;
    int index = 0;
    juce::String brand;
    juce::String model;
    int angle = 0;
    juce::Rectangle<float> leftArea, rightArea;
    StoredImage selectedImage, hoverImage, pressedImage;
    bool textOnly = false;
    int state = 3;
    bool disabled = false;
    std::function<void (int)> onClick;

private:
    MouseStateListener* mouseListener = nullptr;
};

struct StudioInfoPage
{
    StoredImage image;
    juce::String key;
    juce::String title;
    juce::String description;
};

class StudioInfo : public juce::Component, public juce::SettableTooltipClient, public TextPanel::Pages
{
public:
    StudioInfo();

    // The list item: a selected or disabled item ignores the mouse.
    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // The pages the description panel's text shows.
    int getNumPages() const override { return (int) pages.size(); }
    juce::String getPageDescription (int page) const override;
    bool hasExtraImage() const override { return ! extraImages.empty() && extraImages.front().isValid(); }

    std::vector<SpeakerInfo*> speakers;
    std::vector<StudioInfoPage*> pages;
    int id = 0;
    juce::String location;
    juce::String webPage, photoProfile, playlist, socialPage;
    juce::String format;
    juce::Image thumbnail;
    std::vector<juce::Image> extraImages;
    int firstIndex = 0;
    bool disabled = false;
    int state = 3;
    // The list's vertical scroll bar; becomes null by itself when the list's scroll bar goes.
    juce::Component::SafePointer<juce::ScrollBar> scrollBar;
    std::function<void (int)> onClick;

    const juce::String& getStudioName() const { return pages.front()->key; }
};

class KestraneStudios : public ProductCollection<StudioInfo>
{
public:
    explicit KestraneStudios (AssetAccess* assets);

    std::vector<StudioInfo*> getItems() override;
    juce::StringArray getNames() override;
    juce::StringArray getCategories() override { return {}; }
    float getMaxValue() override { return maxValue; }

    /** The studio and speaker of a global speaker index 0..maxValue; null outside it. */
    StudioInfo* studioFor (int globalIndex);
    SpeakerInfo* speakerFor (int globalIndex);

    SpeakerInfo& getSpeaker (int globalIndex) { return speakers[(size_t) globalIndex]; }

private:
    AssetAccess* assets = nullptr;
    float maxValue = 0.0f;
    std::array<SpeakerInfo, 16> speakers;
    std::array<StudioInfoPage, 16> pages;
    std::array<StudioInfo, 6> studios;

    StoredImage lookUp (int id) const;
    juce::Image decodeNow (int id) const;
};
