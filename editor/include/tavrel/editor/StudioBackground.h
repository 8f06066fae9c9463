// The picture of the current studio above the studio menu: the current information page, and on the first
// page the selected loudspeaker pair and the pair under the mouse; a click on a pair selects that speaker.
// It carries the product logo, the page control of the studio's pages and the "Watch Video" button.
#pragma once

#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/widgets/AssetLookup.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/PageControl.h"

#include <functional>
#include <vector>

namespace kestrane
{
class ApiHelper;
}

class StudioBackground : public AttachedComponent,
                         public PageControl::Listener,
                         public SpeakerInfo::MouseStateListener
{
public:
    /** The video address of a studio by id; empty when it has none (yet). */
    using VideoAddressLookup = std::function<juce::String (int studioId)>;

    /** Registers with every speaker of the catalog (which outlives the picture) as its mouse listener. */
    StudioBackground (ProductCollection<StudioInfo>& catalog, const tavrel::widgets::AssetLookup& assets,
                      VideoAddressLookup videoAddressOf, int studioHeight);

    /** The video addresses come from the service client, which must outlive the picture. */
    StudioBackground (ProductCollection<StudioInfo>& catalog, const tavrel::widgets::AssetLookup& assets,
                      const kestrane::ApiHelper& service, int studioHeight);

    ~StudioBackground() override;

    /** Shows the studio and speaker of a room value (g / 127 for the global speaker index g) and returns
        to the first page; a value above the last speaker is ignored. */
    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }

    /** Shows "Watch Video" when the current studio has a video address that may be opened, and places
        the page control and the button at the right end of their row. */
    void updateVideoButton();

    // PageControl::Listener
    void pageChanged (PageControl& control, int index) override;
    void switchChanged (PageControl&, int) override {}

    // SpeakerInfo::MouseStateListener: from the speaker areas of the picture and the tiles of the selector
    void entered (SpeakerInfo& speaker, const juce::MouseEvent& e) override;
    void exited (const juce::MouseEvent& e) override;
    void pressed (SpeakerInfo& speaker, const juce::MouseEvent& e) override;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    enum MouseMode
    {
        speakerHovered = 0,
        speakerPressed = 1,
        noSpeaker = 2
    };

    static constexpr int logoImageId = 105;

    juce::Image logoImage;
    juce::ImageButton logoButton { "OrvanteQVLogoButton" };
    std::vector<StudioInfo*> studios;
    StudioInfo* currentStudio = nullptr;
    SpeakerInfo* currentSpeaker = nullptr;
    SpeakerInfo* hoveredSpeaker = nullptr;
    float value = -1.0f;
    const float maxValue;
    PageControl pagePicker;
    int currentPage = 0;
    BlueButtonLookAndFeel watchVideoLookAndFeel { 11.5f, 10.0f };
    juce::TextButton watchVideoButton { "Watch Video" };
    VideoAddressLookup videoAddressOf;
    int mouseMode = noSpeaker;
    std::function<void (const juce::MouseEvent&)> onMouseDown;
    std::function<void()> onRoomPicked;

private:
    bool belongsToCurrentStudio (const SpeakerInfo* speaker) const;
    void openVideo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioBackground)
};
