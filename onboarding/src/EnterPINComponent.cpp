/*
 * Checks the PIN that was mailed to the user and decides where they go next. A submitted PIN runs
 * two requests in a row, first the login and then a status refresh, and the refreshed record
 * decides between the quota message, the download page and the QR page. A separate request sends a
 * new PIN, either on demand or by itself when a stored user wants a new image. All of these share
 * the busy flag, so the page runs one request at a time.
 */
#include "tavrel/onboarding/EnterPINComponent.h"

#include "tavrel/onboarding/EnterEmailComponent.h"
#include "tavrel/platform/Settings.h"

const juce::String EnterPINComponent::wrongLengthText = "Incorrect PIN, please try again.";
const juce::String EnterPINComponent::attemptsUsedText = "Maximum number of PIN attempts reached.";
const juce::String EnterPINComponent::incorrectPinText = "PIN Incorrect. Please try again.";
const juce::String EnterPINComponent::pinResentText = "PIN Resent!";

juce::String EnterPINComponent::quotaText (const juce::String& supportId)
{
    return "You have reached the maximum number of downloads for this profile. Please contact "
           + juce::String (tavrel::Settings::current().supportAddress) + ". Your support ID is: " + supportId;
}

EnterPINComponent::EnterPINComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight,
                                      PersistenceManager& s)
    : OnboardingPage (assets, totalHeight, s),
      header (compact ? 500 : 700, 50, 20, true, true, false),
      messagePanel (compact ? 502 : 664, 90, 18, false, true, true)
{
    pinField.editor.setTextToShowWhenEmpty (" PIN", juce::Colour (0xff808080));
    pinField.setSize (262, 40);
    // The two buttons use different looks, so each gets its own instead of inheriting one from the
    // page; the destructor has to clear both.
    nextButton.setLookAndFeel (&buttonLook);
    resendButton.setLookAndFeel (&grayButtonLook);

    header.setTopLeftPosition (pick (80, 40), pick (364, 164));
    pinField.setTopLeftPosition (pick (80, 40), pick (422, 245));
    nextButton.setBounds (pick (362, 322), pick (422, 245), 120, 40);
    resendButton.setBounds (pick (80, 40), pick (544, 367), 120, 40);
    messagePanel.setTopLeftPosition (pick (80, 200), pick (590, 341));

    for (auto* c : std::initializer_list<juce::Component*> { &header, &pinField, &nextButton, &resendButton,
                                                             &messagePanel, &closeButton })
        addAndMakeVisible (c);

    nextButton.onClick = [this] { submitPin(); };
    pinField.editor.onReturnKey = [this]
    {
        pinField.editingEnded = true;
        submitPin();
    };
    resendButton.onClick = [this] { resendPin(); };
    closeButton.onClick = [this] { closePage(); };
    pinField.restriction.onFiltered = [this] (bool tooLong, bool removed) { showUnsupportedCharacters (tooLong, removed); };
}

EnterPINComponent::~EnterPINComponent()
{
    // All three workers are abandoned before anything is taken apart, so no reply starts a
    // follow-up request during destruction.
    loginThread.abandon();
    statusThread.abandon();
    credentialThread.abandon();
    nextButton.setLookAndFeel (nullptr);
    resendButton.setLookAndFeel (nullptr);
}

// Only updates the texts and sends nothing. For a new image the PIN is requested by preparePage,
// once the page becomes visible.
void EnterPINComponent::setUserId (const juce::String& id)
{
    userId = id;
    header.setMessage ("We sent a PIN number to ", id, ". Please enter it below.");
    messagePanel.setMessage ({}, {}, {});
}

void EnterPINComponent::visibilityChanged()
{
    if (isVisible())
        preparePage();
}

// Gives the user a full set of attempts each time the page is shown. It reads newImageRequest, so
// the caller must set that flag before showing the page.
void EnterPINComponent::preparePage()
{
    pinField.editor.setText ({}, false);
    attemptsLeft = attemptsPerShowing;
    messagePanel.setMessage ({}, {}, {});

    if (newImageRequest)
    {
        // This PIN only re-registers the stored user: the record keeps its ids and its place.
        if (! isBusy())
            startCredentialRequest (false);
        // Remembers that this PIN was not asked for with the button, so that onPinResent does not
        // announce it as resent.
        pinRequestedOnShow = true;
    }
    else
    {
        // A normal login arrives with its PIN already sent, so the page begins idle whatever state
        // it was left in.
        setBusy (false);
        pinRequestedOnShow = false;
    }
    repaint();
}

void EnterPINComponent::enableControls (bool enabled)
{
    pinField.setEnabled (enabled);
    pinField.hoverHighlight = enabled;
    nextButton.setEnabled (enabled);
    resendButton.setEnabled (enabled);
}

void EnterPINComponent::showMessage (const juce::String& text)
{
    messagePanel.setMessage (text, {}, {});
}

// Sends the PIN for login. The length is tested before an attempt is counted, so a PIN of 5 or 7
// characters costs nothing.
void EnterPINComponent::submitPin()
{
    if (isBusy())
        return;

    const auto pin = pinField.editor.getText().trim();
    if (pin.length() != 6)
    {
        showMessage (wrongLengthText);
        return;
    }
    // Counted before sending, so a request that gets no reply also uses up an attempt. With
    // attemptsLeft at 1 the count drops to 0 and the PIN still goes out; the next try reaches -1,
    // is set back to 0 and is refused. Resending a PIN does not refill the count.
    if (--attemptsLeft < 0)
    {
        attemptsLeft = 0;
        showMessage (attemptsUsedText);
        return;
    }

    setBusy (true);
    auto& request = loginThread.next();
    request.userId = userId;
    request.pin = pin;
    // The callback belongs to this request object and runs only while the object lives (an abandoned
    // request calls nothing), so it may wipe the object's copy of the PIN: the request has been sent.
    request.setCallback ([safe = juce::Component::SafePointer<EnterPINComponent> (this), sent = &request] (
                             juce::String execId, int status, int returnCode, juce::String)
    {
        sent->pin = {};
        if (safe != nullptr)
            safe->onLoginResult (execId, status, returnCode);
    });
    request.start();
}

void EnterPINComponent::onLoginResult (const juce::String& execId, int status, int returnCode)
{
    setBusy (false);
    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
        return;
    }
    if (status == 200)
    {
        pinField.editor.setText ({}, false); // used up; no copy of it stays on the page
        // The busy flag was released at the top of this method and is taken again here, so the
        // controls stay blocked until the status reply as well.
        setBusy (true);
        auto& request = statusThread.next();
        request.userId = userId;
        request.store = store;
        request.setCallback ([safe = juce::Component::SafePointer<EnterPINComponent> (this)] (
                                 juce::String e, int s, int r, juce::String)
        {
            if (safe != nullptr)
                safe->onLoginStatus (e, s, r);
        });
        request.start();
        return;
    }
    // Only this pair of codes means a wrong PIN; other refusals get a general text with the
    // support id.
    if (status == 401 && returnCode == 3)
        showMessage (incorrectPinText);
    else
        showMessage (kestrane::serviceErrorText (status, execId));
}

// Routes the user after a successful login, using the record as it stands after the status request
// was given the store.
void EnterPINComponent::onLoginStatus (const juce::String& execId, int status, int returnCode)
{
    setBusy (false);
    UserRecord record;
    // A user missing from the store is treated as a default record, so the tests below always have
    // values to read.
    if (! store->findUserRecord (userId, record))
        record = UserRecord();

    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
        return;
    }
    if (status != 200)
    {
        showMessage (kestrane::serviceErrorText (status, execId));
        return;
    }

    // The two limits are compared differently. HRTF requests may equal their allowance, but pulls
    // must stay below theirs: with 1 of 1 requested, 2 of 3 pulls passes and 3 of 3 is refused. A
    // user who has requested nothing yet skips the test.
    if (record.hrtf_requested > 0
        && (record.hrtf_allowed < record.hrtf_requested || record.pull_allowed <= record.pull_requested))
    {
        showMessage (quotaText (execId));
        return;
    }
    // A returning user with an earlier request goes straight to the download. A new image request,
    // or a user without one, gets there only if a profile is available and otherwise has to go
    // through the QR page. The flag passed along becomes existingUser on the next page.
    if (! newImageRequest && record.hrtf_requested != 0)
        requestPage (userId, View::downloadPageFromPin, false);
    else if (store->readUserStatusFlags (userId).profileAvailable)
        requestPage (userId, View::downloadPageFromPin, newImageRequest);
    else
        requestPage (userId, View::qrPage, newImageRequest);
}

// Asks the service for a fresh PIN. The argument is kept in a member because it is needed only
// when the reply arrives.
void EnterPINComponent::startCredentialRequest (bool registerAfresh)
{
    // The user's record stays as it is until a new PIN has been sent: a resend that fails loses nothing.
    registerAfreshOnSent = registerAfresh;
    setBusy (true);
    auto& request = credentialThread.next();
    request.userId = userId;
    request.store = nullptr; // registered here once the service has accepted, see onPinResent
    request.setCallback ([safe = juce::Component::SafePointer<EnterPINComponent> (this)] (
                             juce::String, int status, int returnCode, juce::String message)
    {
        if (safe != nullptr)
            safe->onPinResent (status, returnCode, message);
    });
    request.start();
}

void EnterPINComponent::resendPin()
{
    // Cleared before the busy test, so even a call that is turned away lets the pending reply show
    // the resent message.
    pinRequestedOnShow = false;
    if (isBusy())
        return;
    startCredentialRequest (isRegisteringFirstTimeUser());
}

// Registers the user once a new PIN is on its way. Both error paths return before the store is
// touched.
void EnterPINComponent::onPinResent (int status, int returnCode, const juce::String& message)
{
    setBusy (false);
    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
        return;
    }
    if (status != 200)
    {
        showMessage (message);
        return;
    }

    // A new credential: a first-time user still registering is registered afresh, as a first-time user
    // again (the registration counts the users already stored); anyone else keeps the record.
    if (registerAfreshOnSent)
        store->removeUserRecord (userId);
    store->registerUserAfterPin (userId);

    if (! pinRequestedOnShow)
        showMessage (pinResentText);
    // Whatever was typed belonged to the earlier PIN.
    pinField.editor.setText ({}, false);
    repaint();
}

void EnterPINComponent::closePage()
{
    if (isBusy())
        return;
    if (isRegisteringFirstTimeUser())
        requestPage (userId, View::emailPage, false);
    else
        requestPage (userId, View::finished, newImageRequest);
}

void EnterPINComponent::showUnsupportedCharacters (bool tooLong, bool removed)
{
    if (tooLong || ! removed)
        messagePanel.setMessage ({}, {}, {});
    else
        showMessage (EnterEmailComponent::unsupportedCharactersText);
}

void EnterPINComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    g.setColour (juce::Colour (0xff808080));
    if (compact)
        g.drawLine (40.0f, 325.0f, 702.0f, 325.0f, 2.0f);
    else
        g.drawLine (80.0f, 502.0f, 742.0f, 502.0f, 2.0f);
}
