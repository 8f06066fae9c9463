// The studio list at the left of the studio menu: one item per studio of the catalog, bound to the room.
// Returning to a studio selects the speaker last chosen in it.
#pragma once

#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/BarLookAndFeels.h"

#include <functional>
#include <vector>

class StudioInfoPanel : public AttachedComponent
{
public:
    /** Takes the catalog's studios as its items (the catalog outlives the panel). */
    explicit StudioInfoPanel (ProductCollection<StudioInfo>& catalog);

    /** Leaves the catalog's studios without a click action, scroll bar or parent here. */
    ~StudioInfoPanel() override;

    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }

    /** Locks the list while room simulation is off: every item disabled, the unselected ones explaining
        why in their tooltip, and the list darkened. */
    void setStudioLock (bool roomSimulationOff);

    void paintOverChildren (juce::Graphics& g) override;

    static constexpr const char* lockedTooltip = "Turn on Zantomi to enable Studios";

    WhiteScrollBarLookAndFeel scrollBarLookAndFeel { 0.0f };
    juce::Viewport viewport;
    std::vector<StudioInfo*> studios;
    const float maxValue;
    float value = -1.0f;
    int selectedStudio = -1;
    std::vector<int> rememberedRoom;
    bool locked = false;
    std::function<void (StudioInfo* studio, bool notify)> onStudioChanged;

private:
    int studioOf (int room) const;
    void updateTooltips();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioInfoPanel)
};
