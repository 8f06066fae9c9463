// The sliders: one-way at both ends, between, disabled and stepped; the balance at left, centre and right;
// the master-gain fader at 0 dB and at -INF.
#include "../Scenes.h"

#include "tavrel/widgets/Sliders.h"

namespace
{
// A steps value other than 0 switches the whole set of arguments: a range of 1 to 8 without a unit
// instead of 0 to 100 with a percent sign. The value is the normalised position, so 0.3 on the
// plain slider stands for 30 %.
std::unique_ptr<juce::Component> oneWay (float value, bool disabled = false, int steps = 0)
{
    auto slider = std::make_unique<OneWaySlider> (steps != 0 ? "HRTF Intensity" : "Ambience", steps != 0 ? 1.0f : 0.0f,
                                                  steps != 0 ? 8.0f : 100.0f, steps != 0 ? 6.0f : 40.0f, 0,
                                                  steps != 0 ? "" : "%", 317.0f, steps == 0, steps, 12.0f);
    slider->setNormalisedValue (value, false);
    slider->setDisabled (disabled);
    return slider;
}

// The position is normalised over -1 to 1: 0.25 stands for -0.5, 0.5 for the centre and 1 for the
// right end.
std::unique_ptr<juce::Component> balance (float value)
{
    auto slider = std::make_unique<TwoWaySlider> ("Balance", -1.0f, 1.0f, 0.0f, 2, "", 317.0f, false, 0, 12.0f);
    slider->setNormalisedValue (value, false);
    return slider;
}

std::unique_ptr<juce::Component> gain (float value)
{
    auto slider = std::make_unique<VerticalGainSlider> (22, 208, 10, 10, 34);
    slider->setNormalisedValue (value, false);
    return slider;
}

snapshot::Add add { "widgets/sliders", "one-way, stepped, disabled, balance and master-gain sliders", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (820, 420);
    sheet->place (oneWay (0.0f), 20, 30, "one-way at 0");
    sheet->place (oneWay (0.3f), 20, 100, "one-way at 0.3");
    sheet->place (oneWay (1.0f), 20, 170, "one-way at 1");
    sheet->place (oneWay (0.3f, true), 20, 240, "one-way at 0.3, disabled");
    // Seven steps over 1 to 8 are 1 apart, so position 5/7 is 1 + 5 = 6.
    sheet->place (oneWay (5.0f / 7.0f, false, 7), 20, 310, "7 steps at 6 (ticks)");
    sheet->place (oneWay (0.0f, false, 7), 20, 370, "7 steps at 1");
    sheet->place (balance (0.25f), 380, 30, "balance left (0.25)");
    sheet->place (balance (0.5f), 380, 100, "balance centre");
    sheet->place (balance (1.0f), 380, 170, "balance right");
    // This fader's 0 dB lies at 7/9 of its travel, not at the top; position 0 is -INF.
    sheet->place (gain (7.0f / 9.0f), 720, 30, "0 dB");
    sheet->place (gain (0.0f), 770, 30, "-INF");
    return sheet;
} };
} // namespace
