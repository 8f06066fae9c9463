// The last onboarding page: downloads the user's personal HRTF with a progress ring and a short animated
// text, and ends in a success text with "Get Started!" or in a message with "Retry!".
#pragma once

#include "tavrel/onboarding/OnboardingPage.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/service/RequestThreads.h"
#include "tavrel/widgets/BarLookAndFeels.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

class DownloadAndSuccessComponent : public OnboardingPage, private juce::Timer
{
public:
    DownloadAndSuccessComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& store);
    ~DownloadAndSuccessComponent() override;

    /** The user whose HRTF is fetched; starts the download at once. */
    void setUserId (const juce::String& id) override;

    /** One step of the animation (every animationIntervalMs while it runs). */
    void animate();
    /** "Retry!". */
    void retry();
    /** "Get Started!". */
    void getStarted();
    /** The close cross. */
    void closePage();

    enum class Frame
    {
        waiting,
        updating,
        downloading1,
        downloading2,
        downloading0,
        ready,
        welcomeBack
    };
    void showFrame (Frame frame);

    bool isFailed() const noexcept { return failed; }
    bool isAnimating() const { return isTimerRunning(); }
    double getProgress() const noexcept { return progress; }

    // Results of the page's requests, on the message thread (its request threads deliver them).
    void onPullResult (const juce::String& execId, int status, int returnCode, bool newHrtf, bool stored);
    void onCloseStatus (int status);

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    double progress = 0.0;
    ProgressBarLnF progressLook;
    juce::ProgressBar progressBar { progress };
    BoldTextEditor messagePanel { 800, 100, 19, false, true, true };
    juce::ImageComponent picture;
    BlueButtonOBLookAndFeel_v2 buttonLook;
    juce::TextButton getStartedButton { "Get Started!" }, retryButton { "Retry!" };
    std::vector<TextLine> textLines;
    kestrane::OnboardingListener* listener = nullptr; // not owned; set by the manager
    bool existingUser = false, welcomeBack = false, updatingProfile = false;

    /** The animation's interval; tests may drive animate themselves. */
    int animationIntervalMs = 100;

    static constexpr int pictureId = 155;
    static const juce::String notSavedText, unavailableText;
    static juce::String troubleText (const juce::String& supportId);
    static juce::String exceededText (const juce::String& supportId);

private:
    void timerCallback() override { animate(); }
    void preparePage();
    void startDownload();
    void enableControls (bool enabled) override;
    void showDownloadFailed (const juce::String& message);
    void recordSuccess();
    bool hasStoredHrtf() const;

    RequestSlot<kestrane::PullClientThread> pullThread;
    RequestSlot<kestrane::StatusCheckThread> statusThread;
    bool failed = false;
    double lastFrameProgress = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadAndSuccessComponent)
};
