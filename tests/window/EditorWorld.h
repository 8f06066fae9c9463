// The window's test world: a private data folder holding the built asset library, a real processor over
// it, stored users whose HRTF files are real encrypted SOFA files, and the editor opened at a chosen size.
#pragma once

#include "FakeService.h"
#include "WindowTestSupport.h"

#include "tavrel/plugin/PoldraAudioProcessorEditor.h"
#include "tavrel/plugin/QuivaraAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace windowworld
{
/** A window of 1000 x 800: the studio at 480 above the 320 of the menu, controls shown. */
EditorSize fullSize();

/** Lets the message loop run until the condition holds (at most timeoutMs, a failure deadline generous
    enough for a busy machine); true when it holds. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000);

/** Lets the message loop run until every task posted to it before this call has run, and every task
    those posted while they ran; false when that took longer than timeoutMs. */
bool runPostedTasks (int timeoutMs = 30000);

/** The failure deadline of a wait for the window to settle: generous, as the machine may be busy. */
constexpr int settleTimeoutMs = 60000;

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** A new processor over the data folder; the AAX wrapper is marked as that wrapper marks it. */
    void makeProcessor (bool aax = false);

    /** Stores a user "<name>@example.com" with the HRTF id <name>; with an HRTF, writes its file. */
    void addUser (const juce::String& name, bool withHrtf = true, const juce::String& imgId = "img_1");

    /** Stores plain as the profile of the stored user "<name>@example.com" as a download leaves it: its
        digest recorded with the user (HRTF id <name>), the file encrypted in its place. */
    void storeDownloadedProfile (const juce::String& name, juce::MemoryBlock plain);

    /** A stored status reply for a user (the JSON text of the service's reply). */
    void storeStatus (const juce::String& name, const juce::String& replyJson);

    /** Opens the editor (a processor is made first when there is none) and puts it on the screen. */
    PoldraAudioProcessorEditor& openEditor (const EditorSize& size = fullSize());
    void closeEditor();

    /** Points the service client at a listener on 127.0.0.1 that takes connections and never answers: a
        pass started from now on stays running until the processor goes, so the only status results are
        those a test sends. */
    void silenceService();

    /** True once a pass of the service client has connected to the silenced service (and so stays
        running, whatever address later requests are given). */
    bool silencedPassStarted();

    /** Starts the fake service on 127.0.0.1 and points the service client and the downloads at it
        (trusting its throw-away authority); at the end of the test every request it took must have
        been well formed. */
    void useFakeService();

    /** Waits until the service client's pass asked for has ended, the editor's timer has run every task
        that was pending, and every task posted to the message thread has run (a failure after a generous
        deadline). */
    void settle();

    PersistenceManager& store() { return processor->getDSP().getStore(); }
    float plain (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }
    void setPlain (const char* id, float value);

    /** Runs a function on a thread of its own and waits for it, as the service worker calls the editor. */
    static void onOtherThread (const std::function<void()>& call);

    juce::File root;
    std::unique_ptr<juce::StreamingSocket> silentListener;
    std::unique_ptr<servicetest::FakeService> fake;
    std::unique_ptr<QuivaraAudioProcessor> processor;
    std::unique_ptr<PoldraAudioProcessorEditor> editor;
    std::unique_ptr<windowtest::OnScreen> screen;
};
} // namespace windowworld
