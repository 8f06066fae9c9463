// The sliders bound to real parameters: host changes from another thread, user drags and typed values,
// and sliders that go while an update is on its way.
#include "ParameterTreeHost.h"
#include "WindowTestSupport.h"

#include "tavrel/editor/ComponentAttachment.h"
#include "tavrel/widgets/Sliders.h"

#include <functional>
#include <memory>
#include <thread>

using namespace windowtest;

namespace
{
/** A processor with parameters shaped as the sliders' are: a percentage, a limiter level in dB and the
    master gain with its own mapping. */
class SliderHost : public editortest::ParameterTreeHost
{
public:
    SliderHost() : ParameterTreeHost (layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "ambience", 1 }, "Ambience",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f), 40.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "vekLimiterThreshold", 1 },
                                                             "Limiter Threshold",
                                                             juce::NormalisableRange<float> (-100.0f, 0.0f), -2.3f));
        juce::NormalisableRange<float> gain (
            -96.0f, 3.0f,
            [] (float, float, float v) { return juce::jlimit (-96.0f, 3.0f, tavrel::widgets::gainFromNormalised (v)); },
            [] (float, float, float x) { return juce::jlimit (0.0f, 1.0f, tavrel::widgets::gainToNormalised (x)); });
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "masterGain", 1 }, "Master Gain", gain, 0.0f));
        return l;
    }

    float plain (const char* id) { return state.getRawParameterValue (id)->load(); }
};

/** What a host hears from the processor: changes and gestures, by parameter index. */
struct Host : juce::AudioProcessorListener
{
    explicit Host (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~Host() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override
    {
        ++begins;
        inGesture = true;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override
    {
        ++ends;
        inGesture = false;
    }
    juce::AudioProcessor& processor;
    int changes = 0, begins = 0, ends = 0;
    bool inGesture = false;
};

/** Types the text into the label's editor and presses return. Every test process on the display shares
    one X keyboard focus, and a label whose window loses it ends its edit; an edit cut short before the
    typing was in is started over, after `before` has set the starting state again. */
void typeAndReturn (juce::Label& label, const juce::String& text, const std::function<void()>& before)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        before();
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        if (editor == nullptr || ! waitForKeyboardFocus (*editor))
        {
            label.hideEditor (true);
            continue;
        }
        for (auto c : text)
            editor->keyPressed (juce::KeyPress ((int) c, {}, c));
        pump (20);
        // A focus lost in the pump may still have its report queued (it would discard the edit before the
        // return key is handled), but the focus itself is already gone: no event is read from here to the key.
        if (label.getCurrentTextEditor() != editor || ! editor->hasKeyboardFocus (true) || editor->getText() != text)
        {
            label.hideEditor (true);
            continue;
        }
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pump (20);
        return;
    }
    FAIL() << "no edit kept the keyboard focus";
}
} // namespace

TEST (SliderAttachment, AThousandChangesFromAnotherThreadEndWithTheLastOnTheSlider)
{
    SliderHost host;
    OneWaySlider ambience ("Ambience", 0, 100, 40, 0, "%", 317, true);
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    ComponentAttachment ambienceAttachment (host.state, "ambience", ambience);
    ComponentAttachment gainAttachment (host.state, "masterGain", gain);
    EXPECT_FLOAT_EQ (gain.getNormalisedValue(), 7.0f / 9.0f) << "shows the parameter's 0 dB at once";

    std::thread automation ([&host] {
        for (int i = 1; i <= 1000; ++i)
        {
            host.state.getParameter ("ambience")->setValueNotifyingHost ((float) i / 1000.0f * 0.73f);
            host.state.getParameter ("masterGain")->setValueNotifyingHost ((float) i / 1000.0f / 3.0f);
        }
    });
    automation.join();
    pump (50);
    EXPECT_FLOAT_EQ (ambience.getNormalisedValue(), 0.73f);
    EXPECT_EQ (ambience.valueLabel.getText(), "73%");
    EXPECT_NEAR (gain.getNormalisedValue(), 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ (gain.valueLabel.getText(), "-6.0");
}

TEST (SliderAttachment, EachDragStepThatMovesTheSliderIsOneGesture)
{
    TAVREL_NEEDS_DISPLAY();
    SliderHost host;
    // 118 wide with 4 steps: the travel is 100 pixels and each step 25.
    OneWaySlider ambience ("Ambience", 0, 100, 40, 0, "%", 118, false, 4);
    ComponentAttachment attachment (host.state, "ambience", ambience);
    OnScreen screen (ambience);
    Host ear (host);

    screen.press ({ 60.0f, 30.0f });
    EXPECT_EQ (ear.begins, 0) << "a press alone changes nothing";
    // Four moves, three of which change the step: 0.25, 0.25 again, 0.75, 1.
    for (const float x : { 34.0f, 40.0f, 84.0f, 115.0f })
        screen.drag ({ x, 30.0f });
    screen.release ({ 115.0f, 30.0f });

    EXPECT_EQ (ear.begins, 3);
    EXPECT_EQ (ear.ends, 3);
    EXPECT_EQ (ear.changes, 3);
    EXPECT_FALSE (ear.inGesture);
    EXPECT_FLOAT_EQ (host.plain ("ambience"), 100.0f);
}

TEST (SliderAttachment, TypedValuesReachTheParameterInItsOwnUnits)
{
    TAVREL_NEEDS_DISPLAY();
    SliderHost host;
    juce::Component window;
    window.setSize (200, 300);
    OneWaySlider threshold ("Threshold", -100, 0, -2.3f, 1, "dB", 150);
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    window.addAndMakeVisible (threshold);
    window.addAndMakeVisible (gain);
    gain.setTopLeftPosition (160, 0);
    ComponentAttachment thresholdAttachment (host.state, "vekLimiterThreshold", threshold);
    ComponentAttachment gainAttachment (host.state, "masterGain", gain);
    OnScreen screen (window);
    Host ear (host);

    struct Case { juce::Label* label; const char* id; const char* typed; float expected; int gestures; };
    for (const auto& c : { Case { &threshold.valueLabel, "vekLimiterThreshold", "-12.5", -12.5f, 1 },
                           Case { &threshold.valueLabel, "vekLimiterThreshold", "-", -12.5f, 0 }, // refused
                           Case { &gain.valueLabel, "masterGain", "-12", -12.0f, 1 },
                           Case { &gain.valueLabel, "masterGain", "-200", -96.0f, 1 } })
    {
        SCOPED_TRACE (juce::String (c.id) + " typed " + c.typed);
        auto* parameter = host.state.getParameter (c.id);
        const float before = parameter->getValue();
        typeAndReturn (*c.label, c.typed, [&] {
            parameter->setValueNotifyingHost (before); // shown at once: this is the message thread
            ear.begins = ear.ends = ear.changes = 0;
        });
        EXPECT_NEAR (host.plain (c.id), c.expected, 1e-4f);
        EXPECT_EQ (ear.begins, c.gestures);
        EXPECT_EQ (ear.ends, c.gestures);
    }
    EXPECT_EQ (gain.valueLabel.getText(), "-INF");
}

TEST (SliderAttachment, ASliderDestroyedWithAnUpdatePendingIsLeftAlone)
{
    TAVREL_NEEDS_DISPLAY();
    SliderHost host;
    auto slider = std::make_unique<OneWaySlider> ("Ambience", 0, 100, 40, 0, "%", 317, true);
    auto gain = std::make_unique<VerticalGainSlider> (22, 208, 10, 10, 34);
    auto ambienceAttachment = std::make_unique<ComponentAttachment> (host.state, "ambience", *slider);
    auto gainAttachment = std::make_unique<ComponentAttachment> (host.state, "masterGain", *gain);
    auto screen = std::make_unique<OnScreen> (*slider);

    // An edit left open with a number typed, and host changes on their way.
    slider->valueLabel.showEditor();
    ASSERT_NE (slider->valueLabel.getCurrentTextEditor(), nullptr);
    slider->valueLabel.getCurrentTextEditor()->insertTextAtCaret ("90");
    std::thread automation ([&host] {
        host.state.getParameter ("ambience")->setValueNotifyingHost (0.2f);
        host.state.getParameter ("masterGain")->setValueNotifyingHost (0.1f);
    });
    automation.join();

    // The owner's order: the attachments go first, then the controls.
    ambienceAttachment.reset();
    gainAttachment.reset();
    screen.reset();
    slider.reset();
    gain.reset();
    pump (50);
    EXPECT_FLOAT_EQ (host.plain ("ambience"), 20.0f) << "the open edit applied nothing";
}
