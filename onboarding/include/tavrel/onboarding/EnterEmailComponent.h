// The first onboarding page: the user's e-mail address, the request that has a PIN sent to it, and the
// software-update check made while no user is stored yet.
#pragma once

#include "tavrel/onboarding/OnboardingPage.h"
#include "tavrel/service/RequestThreads.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

#include <functional>

/** The software-update notice that the e-mail page shows over itself. The window supplies it (its update
    notice layer); the page adds the component as a hidden child while it holds the notice. */
class SoftwareUpdateNotice
{
public:
    virtual ~SoftwareUpdateNotice() = default;

    /** The full-page notice; the page shows and hides it with setVisible. */
    virtual juce::Component& getNoticeComponent() = 0;

    /** Fills the notice for its type ("SoftwareUpdate" or "ForceUpdate"); called after it was made visible. */
    virtual void showNotice (const juce::String& message, const juce::String& type, const juce::String& releaseNotes) = 0;

    /** The type of the notice last shown. */
    virtual juce::String getNoticeType() const = 0;

    /** To be called by the notice's "Update Software" button; set by the page that holds the notice. Its
        "Do Not Remind Me" button and close cross hide the notice themselves. */
    std::function<void()> onUpdateSoftware;
};

class EnterEmailComponent : public OnboardingPage
{
public:
    EnterEmailComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& store);
    ~EnterEmailComponent() override;

    /** The address the field is filled with when the page is shown. */
    void setUserId (const juce::String& id) override;

    /** Gives the page its update notice (null takes it away); the notice must outlive its use here. */
    void setUpdateNotice (SoftwareUpdateNotice* notice);

    /** "Begin" or the return key: checks the address and asks the service to send a PIN. */
    void requestPin();
    /** The close cross: leaves the onboarding with the field's address. */
    void closePage();
    /** The notice's "Update Software": opens the update's download address. */
    void openUpdatePage();
    /** The field's filter reports what it did to a typed or pasted text. */
    void showUnsupportedCharacters (bool tooLong, bool removed);

    // Results of the page's requests, on the message thread (its request threads deliver them).
    void onPinRequested (const juce::String& requestedId, int status, int returnCode, const juce::String& message);
    void onSoftwareCheck (int status, int returnCode, int updateStatus, int updateReturnCode,
                          const juce::String& downloadUrl, const juce::String& releaseNotes);

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    TextEditorComponent emailField { 262, 39 };
    BlueButtonOBLookAndFeel_v2 buttonLook;
    juce::TextButton beginButton { "Begin" };
    BoldTextEditor messagePanel { 664, 100, 18, false, true, true };
    bool underline = false;
    juce::String updateUrl;
    std::vector<TextLine> textLines;

    static const juce::String invalidAddressText, addressInUseText, unsupportedCharactersText, forceUpdateText;

private:
    void preparePage();
    void enableControls (bool enabled) override;
    void showMessage (const juce::String& text);
    void hideNotice();

    RequestSlot<kestrane::CredentialGeneratorThread> credentialThread;
    RequestSlot<kestrane::SoftwareCheckThread> softwareCheckThread;
    SoftwareUpdateNotice* updateNotice = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnterEmailComponent)
};
