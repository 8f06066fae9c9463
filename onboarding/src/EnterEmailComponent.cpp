/*
 * Takes an email address and asks the service to send a PIN to it. An address has to look valid
 * and be new to this device before a request goes out; the reply then leads to the PIN page or to
 * a message under the field. When no user is stored, showing the page also runs a software check,
 * which may cover the page with an update notice. Both requests share the busy flag, so a PIN
 * can't be requested until the check has been answered.
 */
#include "tavrel/onboarding/EnterEmailComponent.h"

#include "tavrel/widgets/LinkOpener.h"

#include <regex>

const juce::String EnterEmailComponent::invalidAddressText = "Please enter a valid email address.";
const juce::String EnterEmailComponent::addressInUseText
    = "This email is already being used on your device, please Log In with another email.";
const juce::String EnterEmailComponent::unsupportedCharactersText
    = "Some of the entered characters are not currently supported. Please use an English keyboard.";
const juce::String EnterEmailComponent::forceUpdateText
    = "Your Orvante software is out of date.\n Please update now for the best experience.";

namespace
{
bool isValidAddress (const juce::String& text)
{
    static const std::regex pattern (".+\\@.+\\..+", std::regex::ECMAScript);
    return std::regex_match (text.toStdString(), pattern);
}
} // namespace

EnterEmailComponent::EnterEmailComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight,
                                          PersistenceManager& s)
    : OnboardingPage (assets, totalHeight, s)
{
    setLookAndFeel (&buttonLook);

    const juce::String white ("FFFFFFFF");
    textLines = {
        { "Welcome to Vormel Tavrel+.", 17, "Arial", 24.0f, "Regular", white, pick (79, 40), pick (311, 148), 520, 28 },
        { "Mix anywhere with your Vormel headphone!", 17, "Arial", 24.0f, "Regular", white, pick (79, 40),
          pick (339, 176), 520, 28 },
        { "Please enter your email address to begin.", 17, "Arial", 20.0f, "Regular", white, pick (80, 40),
          pick (419, 234), 364, 23 },
    };

    emailField.editor.setTextToShowWhenEmpty (" Email Address", juce::Colour (0xff808080));
    emailField.setBounds (pick (79, 38), pick (477, 272), 262, 40);
    beginButton.setBounds (pick (362, 321), pick (477, 272), 120, 40);
    messagePanel.setTopLeftPosition (pick (80, 40), pick (596, 391));

    addAndMakeVisible (emailField);
    addAndMakeVisible (beginButton);
    addAndMakeVisible (messagePanel);
    addAndMakeVisible (closeButton);

    beginButton.onClick = [this] { requestPin(); };
    // The return key takes the same path as the button, including the busy test, so pressing it
    // repeatedly sends one request at a time.
    emailField.editor.onReturnKey = [this]
    {
        emailField.editingEnded = true;
        requestPin();
    };
    emailField.restriction.onFiltered = [this] (bool tooLong, bool removed) { showUnsupportedCharacters (tooLong, removed); };
    closeButton.onClick = [this] { closePage(); };
}

EnterEmailComponent::~EnterEmailComponent()
{
    // Both requests are cancelled together, so the members below go without waiting for a reply.
    credentialThread.abandon();
    softwareCheckThread.abandon();
    // Detaches the notice while the page still exists: its onUpdateSoftware handler holds a plain
    // pointer to this page. The notice itself must therefore still be alive here, unless it was
    // detached earlier.
    setUpdateNotice (nullptr);
    setLookAndFeel (nullptr);
}

void EnterEmailComponent::setUserId (const juce::String& id)
{
    userId = id;
}

// Swaps the update notice, which the page uses but does not own. The old one loses its handler and
// its place as a child before the new one is attached; null only detaches. The new notice starts
// hidden and takes the page's size as it is now, so the page needs its bounds before this call.
void EnterEmailComponent::setUpdateNotice (SoftwareUpdateNotice* notice)
{
    if (updateNotice != nullptr)
    {
        updateNotice->onUpdateSoftware = nullptr;
        removeChildComponent (&updateNotice->getNoticeComponent());
    }
    updateNotice = notice;
    if (updateNotice != nullptr)
    {
        auto& component = updateNotice->getNoticeComponent();
        component.setVisible (false);
        component.setBounds (getLocalBounds());
        addChildComponent (component);
        updateNotice->onUpdateSoftware = [this] { openUpdatePage(); };
    }
}

void EnterEmailComponent::visibilityChanged()
{
    if (isVisible())
        preparePage();
}

// Runs each time the page becomes visible. It clears the field and then fills in userId if there
// is one, so a user sent back from a later page finds the address still there.
void EnterEmailComponent::preparePage()
{
    emailField.editor.setText ({}, false);
    hideNotice();
    // setColour applies to text entered from now on, while applyColourToAllText recolours what the
    // editor already holds.
    emailField.editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    emailField.editor.applyColourToAllText (juce::Colours::white);
    emailField.setEnabled (true);

    if (userId.isNotEmpty())
        emailField.editor.setText (userId, false);

    // The store must already be in its final state at this point: callers that drop a user's
    // record do so before showing the page. With no users left there is no close button, and the
    // busy flag holds back requestPin until the software check replies.
    if (store->getUserIds().isEmpty())
    {
        removeChildComponent (&closeButton);
        setBusy (true);
        auto& check = softwareCheckThread.next();
        check.setCallback ([safe = juce::Component::SafePointer<EnterEmailComponent> (this)] (
                               juce::String, int status, int returnCode, int updateStatus, int updateReturnCode,
                               juce::String, juce::String, juce::String downloadUrl, juce::String releaseNotes,
                               juce::String)
        {
            if (safe != nullptr)
                safe->onSoftwareCheck (status, returnCode, updateStatus, updateReturnCode, downloadUrl, releaseNotes);
        });
        // Half a second from now. A fixed counter value would be compared across the counter's wrap and
        // could lie weeks ahead on a machine that has been up for a long time.
        check.startTime = juce::Time::getMillisecondCounter() + 500;
        check.start();
    }
    else
    {
        addAndMakeVisible (closeButton);
    }

    underline = false;
    messagePanel.setMessage ({}, {}, {});
    repaint();
}

void EnterEmailComponent::enableControls (bool enabled)
{
    emailField.setEnabled (enabled);
    emailField.hoverHighlight = enabled;
    beginButton.setEnabled (enabled);
}

// The underline flag makes paint draw the grey rule that sets the message off from the field;
// clearing a message has to clear the flag as well.
void EnterEmailComponent::showMessage (const juce::String& text)
{
    messagePanel.setMessage (text, {}, {});
    underline = true;
    repaint();
}

void EnterEmailComponent::hideNotice()
{
    if (updateNotice != nullptr)
        updateNotice->getNoticeComponent().setVisible (false);
}

// Checks the typed address and sends the PIN request. The trimmed text goes into userId before it
// is checked, so even a rejected entry is offered again the next time the page is shown.
void EnterEmailComponent::requestPin()
{
    if (isBusy())
        return;

    userId = emailField.editor.getText().trim();
    if (! isValidAddress (userId))
    {
        showMessage (invalidAddressText);
        return;
    }

    int index = 0;
    if (store->findUser (userId, index))
    {
        // Refusing the address still makes its owner the current user in the store, which is what
        // OnboardingManager reads to decide whose pages to open.
        store->setCurrentUserIndex (index);
        showMessage (addressInUseText);
        return;
    }

    setBusy (true);
    auto& request = credentialThread.next();
    request.userId = userId;
    request.store = store;
    // The address is captured by value, so the reply is handled for the address that was sent even
    // if userId has changed since.
    request.setCallback ([safe = juce::Component::SafePointer<EnterEmailComponent> (this), id = userId] (
                             juce::String, int status, int returnCode, juce::String message)
    {
        if (safe != nullptr)
            safe->onPinRequested (id, status, returnCode, message);
    });
    request.start();
}

// Handles the reply to a PIN request. Only a 200 moves on; the false flag marks the next page as a
// normal login and not a request for a new image.
void EnterEmailComponent::onPinRequested (const juce::String& requestedId, int status, int returnCode,
                                          const juce::String& message)
{
    setBusy (false);
    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
        return;
    }
    if (status == 200)
    {
        // The service has sent the PIN, and the request registered the user.
        requestPage (requestedId, View::pinPage, false);
        return;
    }
    // The request may have stored the user, so a refusal takes the record out again. Otherwise the
    // next try with the same address would be turned away as already in use.
    store->removeUserRecord (requestedId);
    showMessage (message);
}

// Hands over the text in the field and not userId, which changes only on a request or through
// setUserId.
void EnterEmailComponent::closePage()
{
    if (! isBusy())
        requestPage (emailField.editor.getText().trim(), View::finished, false);
}

void EnterEmailComponent::showUnsupportedCharacters (bool tooLong, bool removed)
{
    // The warning appears only for characters removed with the length in order, that is tooLong
    // false and removed true. The other three combinations clear the message, including one left
    // by an earlier error.
    if (tooLong || ! removed)
    {
        messagePanel.setMessage ({}, {}, {});
        underline = false;
    }
    else
    {
        messagePanel.setMessage (unsupportedCharactersText, {}, {});
        underline = true;
    }
    repaint();
}

// The first pair of codes tells whether a reply came at all; the second pair carries the verdict.
// Update status 200 with code 1 is an optional update, 403 with code 1 a forced one, and anything
// else, such as 200 with code 0, hides the notice.
void EnterEmailComponent::onSoftwareCheck (int status, int returnCode, int updateStatus, int updateReturnCode,
                                           const juce::String& downloadUrl, const juce::String& releaseNotes)
{
    setBusy (false);
    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
        return;
    }

    const bool update = updateStatus == 200 && updateReturnCode == 1;
    const bool forced = updateStatus == 403 && updateReturnCode == 1;
    if (! (update || forced))
    {
        hideNotice();
        return;
    }

    // Stored before the notice appears, because its button leads to openUpdatePage, which does
    // nothing while the address is empty.
    updateUrl = downloadUrl;
    if (updateNotice != nullptr)
    {
        updateNotice->getNoticeComponent().setVisible (true);
        // The false brings the notice to the front without giving it the keyboard focus.
        updateNotice->getNoticeComponent().toFront (false);
        if (update)
            updateNotice->showNotice ("Software Update Available", "SoftwareUpdate", releaseNotes);
        else
            updateNotice->showNotice (forceUpdateText, "ForceUpdate", {});
    }
}

void EnterEmailComponent::openUpdatePage()
{
    if (updateUrl.isEmpty())
        return;
    // A forced notice stays up after the click, so the page beneath remains covered; any other
    // kind is dismissed.
    if (updateNotice != nullptr && updateNotice->getNoticeType() != "ForceUpdate")
        hideNotice();
    // The address comes from the service: it opens only as https with a host.
    tavrel::widgets::openOutsideAddress (updateUrl);
}

void EnterEmailComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    drawTextLines (g, textLines);
    g.setColour (juce::Colour::fromString ("FF006FFF"));
    g.fillRect (compact ? juce::Rectangle<int> (0, 156, 20, 45) : juce::Rectangle<int> (0, 317, 40, 43));
    // The rule sits between field and message: in the full layout the field ends at 477 + 40 =
    // 517, the rule is at 557 and the message starts at 596.
    if (underline)
    {
        g.setColour (juce::Colour (0xff808080));
        if (compact)
            g.drawLine (40.0f, 352.0f, 640.0f, 352.0f, 2.0f);
        else
            g.drawLine (80.0f, 557.0f, 742.0f, 557.0f, 2.0f);
    }
}
