// The onboarding overlay: owns the four pages, shows one at a time, switches them by the views they ask
// for, removes half-registered users when a flow is abandoned, and tells the window when the flow ends.
#pragma once

#include "tavrel/onboarding/DownloadAndSuccessComponent.h"
#include "tavrel/onboarding/EnterEmailComponent.h"
#include "tavrel/onboarding/EnterPINComponent.h"
#include "tavrel/onboarding/ScanQRComponent.h"

class OnboardingManager : public juce::Component
{
public:
    /** Builds the four pages, each 1000 x totalHeight; the manager stays hidden until an entry point. */
    OnboardingManager (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& store);
    ~OnboardingManager() override;

    /** Told when a flow ends (null: nobody); the window clears it before it goes. */
    void setOnboardingListener (kestrane::OnboardingListener* newListener);

    /** The software-update notice of the e-mail page (null: none); the window clears it before it goes. */
    void setUpdateNotice (SoftwareUpdateNotice* notice);

    // Entry points.
    void showBlankEmailPage();
    void showEmailPage();
    void showScanQrPage();
    void showDownloadPage (int index, bool updatingProfile);
    void showNewImagePage();

    /** Hides the pages and the manager; tells the listener that the login did not complete when notify. */
    void closeOnboarding (const juce::String& userId, bool notify);

    /** Takes page `from` away and shows page `to`. */
    void replacePage (juce::Component& from, juce::Component& to);

    EnterEmailComponent emailPage;
    EnterPINComponent pinPage;
    ScanQRComponent qrPage;
    DownloadAndSuccessComponent downloadPage;

private:
    enum class Sender
    {
        email,
        pin,
        qr,
        download
    };

    void installCallback (GradientBackgroundComponent& page, Sender sender);
    void handlePageRequest (Sender sender, const juce::String& userId, View view, bool userFlag);
    /** The id of the store's current user; empty when the store has none. */
    juce::String currentUserId() const;
    void show (juce::Component& page);

    PersistenceManager* const store;
    kestrane::OnboardingListener* listener = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingManager)
};
