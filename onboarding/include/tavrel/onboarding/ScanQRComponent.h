// The onboarding page on which the user submits a photo of the right ear: the QR code to scan with a
// phone, the polling that notices the new profile, "Done", and the video that explains the steps.
#pragma once

#include "tavrel/onboarding/OnboardingPage.h"
#include "tavrel/service/RequestThreads.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

#include <optional>

/** The number after the last "_" of an image id (its leading decimal digits); nothing when there are
    none or they do not fit an int. */
std::optional<int> imageIdSuffix (const juce::String& imageId);

class ScanQRComponent : public OnboardingPage, private juce::Timer
{
public:
    ScanQRComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& store);
    ~ScanQRComponent() override;

    /** The logged-in user; asks the service for the user's QR code at once. */
    void setUserId (const juce::String& id) override;

    /** The QR area or the refresh icon: asks for a new code. */
    void refreshQrCode();
    /** One tick of the polling (every pollIntervalMs while the code is shown). */
    void pollTick();
    /** "Done": checks at once. */
    void checkNow();
    /** The close cross: checks once more, then leaves. */
    void closePage();
    /** "Watch Now". */
    void openVideo();

    bool isPolling() const { return isTimerRunning(); }
    bool isQrShown() const noexcept { return qrShown; }
    const juce::Image& getQrImage() const noexcept { return qrImage; }

    // Results of the page's requests, on the message thread (its request threads deliver them).
    void onQrCode (int status, int returnCode, const juce::String& message, const juce::MemoryBlock& image,
                   bool downloaded);
    void onQrStatus (const juce::String& execId, int status, int returnCode);
    void onCloseStatus (int status);

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    BoldTextEditor messagePanel { 837, 100, 18, false, true, true };
    BlueButtonOBLookAndFeel_v2 buttonLook;
    TransparentButtonOBLookAndFeel transparentLook;
    juce::TextButton doneButton { "Done" }, qrButton, watchButton { "Watch Now" };
    juce::ImageButton refreshButton { "refreshIconButton" };
    BoldTextEditor loggedInPanel { 262, 22, 11, true, true, false };
    BoldTextEditor statusLine { 600, 22, 16, true, true, false };
    juce::Image refreshIcon;
    std::vector<TextLine> textLines;
    bool existingUser = false;

    /** The polling interval; tests drive pollTick themselves. */
    int pollIntervalMs = 1000;

    static constexpr int refreshIconId = 153;
    static const juce::String retrievingText, notDownloadedText, noActivityText;

private:
    void timerCallback() override { pollTick(); }
    void preparePage();
    void enableControls (bool enabled) override;
    void showMessage (const juce::String& text);
    void startQrRequest();
    void startCheck (RequestSlot<kestrane::StatusCheckThread>& slot, bool forClose);
    void stopPollingAfterDone();
    UserRecord readRecord() const;

    RequestSlot<kestrane::StatusCheckThread> checkThread, closeCheckThread;
    RequestSlot<kestrane::QrCodeGeneratorThread> qrThread;
    int tickCount = 0, idleTicks = 0;
    bool doneRequested = false, qrShown = false;
    juce::Image qrImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanQRComponent)
};
