/*
 * Shows a QR code that the user scans with a phone to send an ear picture, then watches for the
 * result. setUserId starts the code request; onQrCode either shows the decoded picture and starts
 * the timer, or offers a refresh. From then on timer ticks and the "Done" button run the same
 * status check, whose answer onQrStatus compares with the stored user record to decide whether to
 * move to the download page. The close cross runs its own check, and onCloseStatus picks the page
 * to leave for. The busy flag keeps these requests from overlapping.
 */
#include "tavrel/onboarding/ScanQRComponent.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/widgets/LinkOpener.h"
#include "tavrel/widgets/OutsideImage.h"

#include <limits>

const juce::String ScanQRComponent::retrievingText = "Retrieving QR Code ... ";
const juce::String ScanQRComponent::notDownloadedText
    = "We could not download your QR code, please press the Refresh Icon to continue";
const juce::String ScanQRComponent::noActivityText = "We recorded no activity from your smartphone, are you done?";

// Reads the digits that follow the last underscore and stops at the first other character:
// "ear_12" gives 12 and "ear_7b" gives 7. Without an underscore the search returns -1, so reading
// starts at index 0 and takes the whole id. No leading digit, or a number too large for an int,
// gives nullopt.
std::optional<int> imageIdSuffix (const juce::String& imageId)
{
    const auto suffix = imageId.substring (imageId.lastIndexOfChar ('_') + 1);
    long long value = 0;
    int digits = 0;
    for (auto p = suffix.getCharPointer(); juce::CharacterFunctions::isDigit (*p); ++p, ++digits)
    {
        value = value * 10 + (*p - '0');
        // Tested after each digit, so the long long itself cannot overflow however long the run of
        // digits is.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    return (int) value;
}

ScanQRComponent::ScanQRComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight, PersistenceManager& s)
    : OnboardingPage (assets, totalHeight, s)
{
    refreshIcon = assets.getImage (refreshIconId);

    const int x = pick (370, 330);
    const juce::String white ("FFFFFFFF");
    textLines = {
        { "1. Learn how to submit an image of your right ear", 1, "Arial", 20.0f, "Regular", white, x, pick (288, 118),
          547, 24 },
        { "2. Scan this QR code with your phone's camera or a QR code", 1, "Arial", 20.0f, "Regular", white, x,
          pick (415, 245), 547, 24 },
        { "scanning app to submit a picture of your right ear", 1, "Arial", 20.0f, "Regular", white, x,
          pick (439, 269), 547, 24 },
    };

    messagePanel.setTopLeftPosition (pick (80, 40), pick (639, 396));
    qrButton.setBounds (pick (80, 40), pick (289, 120), 250, 250);
    qrButton.setLookAndFeel (&transparentLook);
    refreshButton.setImages (false, true, true, refreshIcon, 1.0f, {}, refreshIcon, 0.8f, {}, refreshIcon, 0.65f, {});
    refreshButton.setBounds (pick (165, 125), pick (372, 203), 84, 84);
    watchButton.setBounds (x, pick (334, 165), 120, 40);
    doneButton.setBounds (x, pick (488, 319), 120, 40);
    watchButton.setLookAndFeel (&buttonLook);
    doneButton.setLookAndFeel (&buttonLook);

    addAndMakeVisible (messagePanel);
    // These two start hidden and appear only when fetching a code has failed; both then do the
    // same thing, so a click anywhere on the code's square retries.
    addChildComponent (qrButton);
    addChildComponent (refreshButton);
    addAndMakeVisible (watchButton);
    addAndMakeVisible (doneButton);
    addAndMakeVisible (closeButton);
    if (! compact)
    {
        loggedInPanel.setBounds (706, 747, 262, 22);
        statusLine.setBounds (120, 262, 262, 22);
        addAndMakeVisible (loggedInPanel);
        addAndMakeVisible (statusLine);
    }

    qrButton.onClick = [this] { refreshQrCode(); };
    refreshButton.onClick = [this] { refreshQrCode(); };
    doneButton.onClick = [this] { checkNow(); };
    closeButton.onClick = [this] { closePage(); };
    watchButton.onClick = [this] { openVideo(); };
}

ScanQRComponent::~ScanQRComponent()
{
    // The timer and the requests are let go before any member is destroyed. The buttons must drop
    // their look-and-feel objects too, because a component may not keep pointing at one that has
    // been destroyed.
    stopTimer();
    checkThread.abandon();
    closeCheckThread.abandon();
    qrThread.abandon();
    qrButton.setLookAndFeel (nullptr);
    watchButton.setLookAndFeel (nullptr);
    doneButton.setLookAndFeel (nullptr);
}

void ScanQRComponent::setUserId (const juce::String& id)
{
    userId = id;
    startQrRequest();
}

// Showing the page only clears it; the code request comes from setUserId. Hiding stops the
// polling, and showing again does not resume it: the timer starts only when a new code arrives in
// onQrCode.
void ScanQRComponent::visibilityChanged()
{
    if (isVisible())
        preparePage();
    else
        stopTimer();
}

void ScanQRComponent::preparePage()
{
    qrShown = false;
    messagePanel.setMessage ({}, {}, {});
    loggedInPanel.setMessage ({}, {}, {});
    qrButton.setVisible (false);
    refreshButton.setVisible (false);
    qrImage = {};
    repaint();
}

// Only "Done" is greyed out while busy. The refresh, close and video buttons stay enabled, and
// their handlers turn the click away by testing isBusy themselves.
void ScanQRComponent::enableControls (bool enabled)
{
    doneButton.setEnabled (enabled);
}

void ScanQRComponent::showMessage (const juce::String& text)
{
    messagePanel.setMessage (text, {}, {});
}

void ScanQRComponent::startQrRequest()
{
    statusLine.setMessage (retrievingText, {}, {});
    setBusy (true);
    auto& request = qrThread.next();
    request.userId = userId;
    request.store = store;
    // The answer may come after the page has been deleted; the SafePointer is then null and the
    // answer is dropped.
    request.setCallback ([safe = juce::Component::SafePointer<ScanQRComponent> (this)] (
                             juce::String, int status, int returnCode, juce::String message, juce::MemoryBlock image,
                             bool downloaded)
    {
        if (safe != nullptr)
            safe->onQrCode (status, returnCode, message, image, downloaded);
    });
    request.start();
}

void ScanQRComponent::refreshQrCode()
{
    if (isBusy())
        return;
    qrButton.setVisible (false);
    refreshButton.setVisible (false);
    // Brings back the placeholder frame in paint. An earlier error text stays in the message panel
    // until a code arrives or another message replaces it.
    qrShown = false;
    repaint();
    startQrRequest();
}

void ScanQRComponent::onQrCode (int status, int returnCode, const juce::String& message,
                                const juce::MemoryBlock& image, bool downloaded)
{
    setBusy (false);
    statusLine.setMessage ({}, {}, {});
    // Means that an answer has come, not that there is a code: it is set on failure too, and paint
    // then leaves out the placeholder frame.
    qrShown = true;

    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
    }
    else if (status == 200 && downloaded)
    {
        // The bytes come from an address in the service's reply: they are read by our own decoder, which
        // survives any input, and bytes that are no image count as a code that was not fetched.
        auto decoded = tavrel::widgets::decodeOutsideImage (image.getData(), image.getSize());
        if (decoded.isValid())
        {
            qrButton.setVisible (false);
            refreshButton.setVisible (false);
            messagePanel.setMessage ({}, {}, {});
            loggedInPanel.setMessage ("Logged in as: ", userId, {});
            qrImage = decoded;
            doneButton.setVisible (true);
            tickCount = 0;
            // Starts above the limit of 20 that pollTick tests, so idle time does not hold back
            // the first automatic check.
            idleTicks = 21;
            doneRequested = false;
            repaint();
            startTimer (pollIntervalMs);
            return;
        }
        showMessage (notDownloadedText);
    }
    else if (status == 200)
    {
        showMessage (notDownloadedText);
    }
    else
    {
        showMessage (message);
    }

    // Every failed branch ends up here, while success has returned above. The refresh icon lies
    // inside the larger transparent button, so it is brought to the front, without taking the
    // keyboard focus.
    qrButton.setVisible (true);
    refreshButton.setVisible (true);
    refreshButton.toFront (false);
    repaint();
}

// Serves polling, "Done" and the close cross. The slot holds the request and forClose chooses
// which handler gets the answer; both handlers clear the busy state first, so that it ends
// whatever the outcome.
void ScanQRComponent::startCheck (RequestSlot<kestrane::StatusCheckThread>& slot, bool forClose)
{
    setBusy (true);
    auto& request = slot.next();
    request.userId = userId;
    request.store = store;
    request.setCallback ([safe = juce::Component::SafePointer<ScanQRComponent> (this), forClose] (
                             juce::String execId, int status, int returnCode, juce::String)
    {
        if (safe == nullptr)
            return;
        if (forClose)
            safe->onCloseStatus (status);
        else
            safe->onQrStatus (execId, status, returnCode);
    });
    request.start();
}

// Automatic checks run only on ticks 60 to 239, and only after more than 20 ticks without a
// request. If the check of tick 60 is answered before tick 61, idleTicks restarts at 0, reaches 21
// on tick 81, and the next check starts there. Once the count has passed 240 the timer stops, but
// "Done" still works because it does not depend on it.
void ScanQRComponent::pollTick()
{
    if (tickCount > 240)
        stopTimer();
    ++tickCount;
    if (! isBusy())
        ++idleTicks;
    // One request at a time: while "Done", the close cross's check or a code request runs, a tick
    // starts nothing (a second check would replace the running one or answer beside it).
    if (tickCount >= 60 && tickCount <= 239 && idleTicks > 20 && ! isBusy())
        startCheck (checkThread, false);
}

void ScanQRComponent::checkNow()
{
    if (isBusy())
        return;
    doneRequested = true;
    startCheck (checkThread, false);
}

// An answer to "Done" ends the automatic polling; an answer to a tick's own check leaves the timer
// running, so a failed poll is simply followed by the next one.
void ScanQRComponent::stopPollingAfterDone()
{
    if (doneRequested)
    {
        stopTimer();
        doneRequested = false;
    }
}

UserRecord ScanQRComponent::readRecord() const
{
    UserRecord record;
    // A failed lookup gives a default record, not whatever the lookup may have left in it.
    if (! store->findUserRecord (userId, record))
        record = UserRecord();
    return record;
}

void ScanQRComponent::onQrStatus (const juce::String& execId, int status, int returnCode)
{
    setBusy (false);
    idleTicks = 0;

    if (status == -1 || returnCode == -1)
    {
        showMessage (kestrane::noReplyText());
        stopPollingAfterDone();
        return;
    }
    if (status != 200)
    {
        stopPollingAfterDone();
        showMessage (kestrane::serviceErrorText (status, execId));
        return;
    }

    const auto record = readRecord();
    if (record.hrtf_requested > 0)
    {
        // An image id whose number cannot be read means that no new profile can be told apart.
        const auto previous = record.img_id.isEmpty() ? std::optional<int> (0) : imageIdSuffix (record.img_id);
        // A request number above the one in the stored image id means a new profile: with an id
        // ending in "_3", 4 moves on and 3 does not. An empty id counts as 0, so any positive
        // request number moves on.
        if (previous.has_value() && record.hrtf_requested > *previous)
        {
            requestPage (userId, View::downloadPageFromQr, existingUser);
            return;
        }
    }
    // Only a user who pressed "Done" is told that nothing has arrived; automatic checks stay
    // silent.
    if (doneRequested)
    {
        showMessage (noActivityText);
        stopPollingAfterDone();
    }
}

void ScanQRComponent::closePage()
{
    if (isBusy())
        return;
    doneRequested = true;
    startCheck (closeCheckThread, true);
}

// Closing shows no error: a failed check only rules out the download page. The stored flags are
// read after the check has answered. A first-time user whose record has no hrtf_id goes to the
// email page, and everyone else, including a user without a record, goes to the finished view.
void ScanQRComponent::onCloseStatus (int status)
{
    setBusy (false);
    if (status == 200 && store->readUserStatusFlags (userId).profileAvailable)
        requestPage (userId, View::downloadPageFromQr, existingUser);
    else if (isRegisteringFirstTimeUser())
        requestPage (userId, View::emailPage, false);
    else
        requestPage (userId, View::finished, existingUser);
}

void ScanQRComponent::openVideo()
{
    if (! isBusy())
        tavrel::widgets::openOutsideAddress (juce::String (tavrel::Settings::current().tutorialUrl));
}

void ScanQRComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    drawTextLines (g, textLines);

    const int x = pick (80, 40), y = pick (290, 120);
    if (! qrShown)
    {
        // The frame is inset by one pixel within the 250-pixel square that the code fills.
        const juce::Rectangle<float> area ((float) x + 1.0f, (float) y + 1.0f, 248.0f, 248.0f);
        g.setColour (juce::Colour::fromString ("FF979797"));
        g.drawRoundedRectangle (area, 0.0f, 1.0f);
        g.setColour (juce::Colour (39, 39, 39).withAlpha (0.4f));
        g.fillRoundedRectangle (area, 1.0f);
    }
    // The whole picture is scaled to 250 by 250, whatever its own size.
    if (qrImage.isValid())
        g.drawImage (qrImage, x, y, 250, 250, 0, 0, qrImage.getWidth(), qrImage.getHeight());

    g.setColour (juce::Colour (0xff404040));
    if (compact)
        g.drawLine (40.0f, 390.0f, 702.0f, 390.0f, 2.0f);
    else
        g.drawLine (80.0f, 579.0f, 742.0f, 579.0f, 2.0f);
}
