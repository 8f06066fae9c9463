// Parameter attachments: a control bound to a host parameter both ways, across threads.
#include "ParameterTreeHost.h"
#include "WindowTestSupport.h"

#include "tavrel/editor/ComponentAttachment.h"

#include <atomic>
#include <thread>

using namespace windowtest;

namespace
{
/** A processor with the kinds of parameter the controls bind to: a linear float, the indexed studio
    selector and a float with conversion functions of its own. */
class ParameterHost : public editortest::ParameterTreeHost
{
public:
    // layout() has to be static: it runs to build the base class's argument, before this object
    // exists.
    ParameterHost() : ParameterTreeHost (layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "ambience", 1 }, "Ambience",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f), 40.0f));
        // With a range of 0 to 127, index k has the normalised value k / 127, which the tests
        // below use to set and read it.
        l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "room", 1 }, "Studio/Speaker", 0, 127, 0));
        // The pair must be inverses. The default 1.0 normalises to sqrt(1 / 4) = 0.5, and 0.5 maps
        // back to 4 * 0.25 = 1. A linear reading would give 0.25, so the first test can tell
        // whether these functions were used.
        juce::NormalisableRange<float> squared (0.0f, 4.0f,
                                                [] (float, float, float v) { return 4.0f * v * v; },
                                                [] (float, float, float x) { return std::sqrt (x / 4.0f); });
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "squared", 1 }, "Squared", squared, 1.0f));
        return l;
    }
};

/** A control that records what it is told; `choose` is a user's change. */
class Recorder : public AttachedComponent
{
public:
    void setNormalisedValue (float v, bool notify) override
    {
        value = v;
        // Counts pushes from outside; choose() leaves it alone, so the tests can tell an
        // attachment's update from the user's own change.
        ++sets;
        if (notify || notifyEvenWhenTold)
            notifyListeners (value);
    }
    float getNormalisedValue() const override { return value; }
    void choose (float v)
    {
        value = v;
        notifyListeners (v);
    }

    // Lies outside the normalised range, so a control that was never set is recognisable.
    float value = -1.0f;
    int sets = 0;
    bool notifyEvenWhenTold = false;
};

/** Counts what the host hears of one parameter. */
struct HostEar : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and unregisters on destruction, so the parameter's owner must be
    // declared before the ear.
    explicit HostEar (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostEar() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    juce::AudioProcessorParameter& parameter;
    int changes = 0, begins = 0, ends = 0;
};
} // namespace

TEST (Attachment, ShowsTheCurrentValueAtOnceThroughTheParametersRange)
{
    ParameterHost host;
    // Moves the selector off its default of 0, so the attachment has to show the current value,
    // not the initial one.
    host.state.getParameter ("room")->setValueNotifyingHost (5.0f / 127.0f);
    struct Case { const char* id; float expected; };
    for (const auto& c : { Case { "ambience", 0.4f }, Case { "room", 5.0f / 127.0f }, Case { "squared", 0.5f } })
    {
        SCOPED_TRACE (c.id);
        Recorder control;
        ComponentAttachment attachment (host.state, c.id, control);
        EXPECT_NEAR (control.value, c.expected, 1e-6f);
        EXPECT_EQ (control.sets, 1);
    }
}

TEST (Attachment, AHostRampOnAnotherThreadReachesTheControlOnlyOnTheMessageThreadAsItsLastValue)
{
    ParameterHost host;
    Recorder control;
    ComponentAttachment attachment (host.state, "ambience", control);
    // Creating the attachment has already set the control once, so later updates are counted from
    // here.
    const int setsBefore = control.sets;

    std::thread audio ([&host] {
        for (int i = 1; i <= 100; ++i)
            host.state.getParameter ("ambience")->setValueNotifyingHost ((float) i / 200.0f);
    });
    // Joining before pumping guarantees that all hundred changes are made while the message thread
    // delivers nothing. The last one is 100 / 200, the 0.5 expected below.
    audio.join();
    EXPECT_EQ (control.sets, setsBefore) << "nothing reaches the control off the message thread";
    pump (50);
    EXPECT_EQ (control.sets, setsBefore + 1) << "one update for the burst";
    EXPECT_FLOAT_EQ (control.value, 0.5f);
}

TEST (Attachment, AHostThreadHoldingTheMessageManagerLockSetsTheControlAtOnce)
{
    // A Linux VST3 host builds the window on its own thread under the lock, before its run loop takes
    // over the messages: the controls show the parameters from the start, not after the window is up.
    ParameterHost host;
    host.state.getParameter ("room")->setValueNotifyingHost (5.0f / 127.0f);
    Recorder control;
    float atConstruction = -1.0f, afterChange = -1.0f;
    std::atomic<bool> done { false };
    std::thread hostThread ([&] {
        const juce::MessageManagerLock lock; // granted by the message thread pumping below
        {
            ComponentAttachment attachment (host.state, "room", control);
            // Read while the lock is still held, so an update delivered later by the message
            // thread cannot supply the value; the comparison waits until the thread has ended.
            atConstruction = control.value;
            host.state.getParameter ("room")->setValueNotifyingHost (9.0f / 127.0f);
            afterChange = control.value;
        }
        done = true;
    });
    // The loop must pump, not just wait: the host thread gets its lock from a running message
    // loop, so joining right away would leave each thread waiting for the other.
    while (! done)
        pump (10);
    hostThread.join();
    EXPECT_NEAR (atConstruction, 5.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (afterChange, 9.0f / 127.0f, 1e-6f);
}

TEST (Attachment, EachUserChangeIsOneGestureAndAReportWithoutAChangeIssuesNone)
{
    ParameterHost host;
    Recorder control;
    ComponentAttachment attachment (host.state, "room", control);
    auto* room = host.state.getParameter ("room");
    HostEar ear (*room);

    // The second 9 equals the value already set and must cause nothing, so four reports give three
    // gestures.
    for (int k : { 3, 9, 9, 12 })
        control.choose ((float) k / 127.0f);
    EXPECT_EQ (ear.begins, 3);
    EXPECT_EQ (ear.ends, 3);
    EXPECT_EQ (ear.changes, 3);
    EXPECT_EQ (juce::roundToInt (host.state.getRawParameterValue ("room")->load()), 12) << "speaker index k sets k";
}

TEST (Attachment, NoEchoEitherWay)
{
    ParameterHost host;
    Recorder control;
    control.notifyEvenWhenTold = true; // a control that reports even when told not to
    ComponentAttachment attachment (host.state, "ambience", control);
    auto* ambience = host.state.getParameter ("ambience");
    HostEar ear (*ambience);

    // The control reports 0.7 back while it is being set. If the attachment passed that on, a
    // gesture would begin.
    ambience->setValueNotifyingHost (0.7f); // the message thread: straight to the control
    EXPECT_FLOAT_EQ (control.value, 0.7f);
    EXPECT_EQ (ear.begins, 0) << "the value the attachment pushed is not sent back";
    EXPECT_EQ (ear.changes, 1);

    const int sets = control.sets;
    ambience->setValueNotifyingHost (0.7f);
    // The callback takes the value in the parameter's own range, so 70 of 100 is the 0.7 already
    // shown.
    attachment.parameterChanged ("ambience", 70.0f);
    EXPECT_EQ (control.sets, sets) << "the value the control already shows is not set again";
}

TEST (Attachment, AnIdTheStateDoesNotHoldChangesNothingEitherWay)
{
    ParameterHost host;
    Recorder control;
    ComponentAttachment attachment (host.state, "noSuchParameter", control);
    EXPECT_EQ (control.sets, 0);
    // With no parameter behind the id, the report has nowhere to go; ambience keeping its default
    // of 40 shows that it did not land on another one.
    control.choose (0.3f);
    attachment.parameterChanged ("noSuchParameter", 2.0f);
    EXPECT_EQ (control.sets, 0);
    EXPECT_FLOAT_EQ (host.state.getRawParameterValue ("ambience")->load(), 40.0f);
}

TEST (Attachment, DestroyedWhileAnUpdateIsPendingLeavesTheControlAlone)
{
    ParameterHost host;
    Recorder control;
    {
        ComponentAttachment attachment (host.state, "ambience", control);
        std::thread audio ([&host] { host.state.getParameter ("ambience")->setValueNotifyingHost (0.9f); });
        // The change is complete but nothing has been pumped, so its update is still waiting when
        // the scope ends and destroys the attachment.
        audio.join();
    }
    const int sets = control.sets;
    pump (50);
    EXPECT_EQ (control.sets, sets);
    control.choose (0.1f); // no attachment listens any more
    // 90 comes from the thread's 0.9; had the destroyed attachment still been listening, choosing
    // 0.1 would have made it 10.
    EXPECT_FLOAT_EQ (host.state.getRawParameterValue ("ambience")->load(), 90.0f);
}
