// A row of tiles that selects one value: the current studio's speakers (bound to the room), or a small
// set of labelled choices (the headphone preset types).
#pragma once

#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/BarLookAndFeels.h"
#include "tavrel/widgets/GradientViewport.h"

#include <memory>
#include <vector>

class SpeakerInfoPanel : public AttachedComponent
{
public:
    /** A generic selector: one text-only tile per pair of labels (first and second line), 77 x 40, 81
        apart; tile k stands for the value k / (number of tiles - 1). */
    explicit SpeakerInfoPanel (const juce::StringArray& labels);

    /** The speaker selector: shows the tiles of the studio it is given (showStudio); tile g stands for
        the room value g / 127. */
    explicit SpeakerInfoPanel (ProductCollection<StudioInfo>& catalog);

    /** Leaves the catalog's speakers without a click action or a parent here. */
    ~SpeakerInfoPanel() override;

    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }

    /** Speaker selector: shows the studio's speakers, 108 pixels apart, marks the one the current value
        names, and lets the viewport fade at its right edge when more than two are there. */
    void showStudio (StudioInfo* studio);

    /** Disables or enables the shown speakers, or the own tiles (all of them, or all but the first with
        the waiting tooltip on the others). */
    void setTilesDisabled (bool disabled, bool keepFirst);

    /** The tiles shown, in order. */
    std::vector<SpeakerInfo*> getTiles() const;

    static constexpr const char* waitingTooltip = "Linear Phase Presets will finish downloading shortly.";

    GradientViewport viewport;
    TracklessScrollBarLookAndFeel scrollBarLookAndFeel;
    StudioInfo* studio = nullptr;
    float value = -1.0f;
    const float maxValue;
    const float scale;

private:
    void tileClicked (int index);
    void releaseSpeakers();

    std::vector<std::unique_ptr<SpeakerInfo>> tiles;
    bool speakersDisabled = false; // kept for the speakers of a studio shown later

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpeakerInfoPanel)
};
