// The second onboarding page: the PIN the service sent by e-mail, the log-in, the user's status that
// decides between the QR-code page and the download page, and "Resend PIN".
#pragma once

#include "tavrel/onboarding/OnboardingPage.h"
#include "tavrel/service/RequestThreads.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

class EnterPINComponent : public OnboardingPage
{
public:
    EnterPINComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& store);
    ~EnterPINComponent() override;

    /** The user whose PIN is asked for; names the address in the header. */
    void setUserId (const juce::String& id) override;

    /** "Next" or the return key. */
    void submitPin();
    /** "Resend PIN". */
    void resendPin();
    /** The close cross. */
    void closePage();
    void showUnsupportedCharacters (bool tooLong, bool removed);

    int getAttemptsLeft() const noexcept { return attemptsLeft; }

    // Results of the page's requests, on the message thread (its request threads deliver them).
    void onLoginResult (const juce::String& execId, int status, int returnCode);
    void onLoginStatus (const juce::String& execId, int status, int returnCode);
    void onPinResent (int status, int returnCode, const juce::String& message);

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    TextEditorComponent pinField { 350, 6 };
    BoldTextEditor header;
    BlueButtonOBLookAndFeel_v2 buttonLook;
    GrayButtonOBLookAndFeel_v2 grayButtonLook;
    juce::TextButton resendButton { "Resend PIN" }, nextButton { "Next" };
    BoldTextEditor messagePanel;
    bool newImageRequest = false;

    static constexpr int attemptsPerShowing = 10;
    static const juce::String wrongLengthText, attemptsUsedText, incorrectPinText, pinResentText;

    /** The message shown when the user's download quota is used up. */
    static juce::String quotaText (const juce::String& supportId);

private:
    void preparePage();
    void enableControls (bool enabled) override;
    void showMessage (const juce::String& text);
    /** Asks the service to send a PIN. Once it has, the user is registered again; with registerAfresh
        the record is first removed, so that a first-time user starts over. */
    void startCredentialRequest (bool registerAfresh);

    RequestSlot<kestrane::UserLoginThread> loginThread;
    RequestSlot<kestrane::StatusCheckThread> statusThread;
    RequestSlot<kestrane::CredentialGeneratorThread> credentialThread;
    bool pinRequestedOnShow = false;
    bool registerAfreshOnSent = false;
    int attemptsLeft = attemptsPerShowing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnterPINComponent)
};
