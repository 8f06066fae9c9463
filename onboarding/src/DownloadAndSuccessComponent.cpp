/*
 * Fetches a user's HRTF profile and shows the outcome: a greeting, or an error that can be
 * retried. Giving the page a user id starts the pull at once, and the worker's reply picks the
 * next step: the download animation, an error message or a move to the QR page. The animation
 * stays still until a successful reply lifts progress above its threshold. The busy flag is held
 * from the start of a request to its reply, and button clicks are turned away meanwhile. Leaving
 * goes through requestPage, so the owner of the pages does the switching.
 */
#include "tavrel/onboarding/DownloadAndSuccessComponent.h"

#include "tavrel/platform/Settings.h"

const juce::String DownloadAndSuccessComponent::notSavedText
    = "Your profile could not be saved. Please verify that you have disk space, permissions to write on your hard "
      "drive and are connected to the Internet.";
const juce::String DownloadAndSuccessComponent::unavailableText = "New HRTF unavailable. Have you submitted an image yet?";

namespace
{
juce::String supportAddress()
{
    return juce::String (tavrel::Settings::current().supportAddress);
}
} // namespace

juce::String DownloadAndSuccessComponent::troubleText (const juce::String& supportId)
{
    return "We are facing trouble creating your personalized profile. Please contact support at " + supportAddress()
           + ". Your support ID is : " + supportId;
}

juce::String DownloadAndSuccessComponent::exceededText (const juce::String& supportId)
{
    return "You have exceeded the number of allowed personalized HRTF profile downloads. Please contact support at "
           + supportAddress() + ". Your support ID is : " + supportId;
}

DownloadAndSuccessComponent::DownloadAndSuccessComponent (const tavrel::widgets::AssetLookup& assets, int totalHeight,
                                                          PersistenceManager& s)
    : OnboardingPage (assets, totalHeight, s)
{
    setLookAndFeel (&buttonLook);

    progressBar.setLookAndFeel (&progressLook);
    progressBar.setPercentageDisplay (false);
    progressBar.setBounds (350, pick (324, 135), 300, 300);
    messagePanel.setTopLeftPosition (80, pick (660, 396));
    picture.setImage (assets.getImage (pictureId));
    picture.setBounds (442, pick (389, 200), 116, 170);
    // Both buttons occupy the same spot, so whichever code shows one of them must hide the other.
    getStartedButton.setBounds (800, pick (454, 265), 120, 40);
    retryButton.setBounds (800, pick (454, 265), 120, 40);

    addAndMakeVisible (progressBar);
    addAndMakeVisible (messagePanel);
    addAndMakeVisible (picture);
    addChildComponent (getStartedButton);
    addChildComponent (retryButton);
    addChildComponent (closeButton);

    getStartedButton.onClick = [this] { getStarted(); };
    retryButton.onClick = [this] { retry(); };
    closeButton.onClick = [this] { closePage(); };

    showFrame (Frame::waiting);
}

DownloadAndSuccessComponent::~DownloadAndSuccessComponent()
{
    // The timer and both workers stop first, so that no tick or reply reaches a page being torn
    // down. The look-and-feel pointers go last: JUCE asserts when a LookAndFeel is destroyed while
    // a component still refers to it.
    stopTimer();
    pullThread.abandon();
    statusThread.abandon();
    progressBar.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Replaces all four text lines at once; empty strings keep the four-line layout for frames with
// less to say. It does not repaint, which is left to the caller.
void DownloadAndSuccessComponent::showFrame (Frame frame)
{
    const juce::String white ("FFFFFFFF");
    const auto line = [&] (const juce::String& text, int y, int yCompact, int width, int height)
    {
        return TextLine (text, 1, "Arial", 20.0f, "Regular", white, 80, pick (y, yCompact), width, height);
    };

    if (frame == Frame::ready)
    {
        textLines = { line ({}, 420, 231, 414, 26), line ("Your personalized profile", 446, 257, 380, 22),
                      line ("is ready to go!", 472, 283, 268, 22), line ({}, 498, 309, 268, 22) };
    }
    else if (frame == Frame::welcomeBack)
    {
        textLines = { line ("Welcome back! We ", 430, 241, 414, 22), line ("found your existing", 456, 267, 380, 22),
                      line ("profile and downloaded", 482, 293, 268, 22), line ("it for you!", 508, 319, 268, 22) };
    }
    else
    {
        // The dots follow the remainder computed in animate, where a remainder of 0 stands for the
        // third step and so gets three dots. A frame not named here, such as waiting, gets the
        // server text.
        const char* second = frame == Frame::updating       ? "Updating Profile."
                             : frame == Frame::downloading1 ? "Downloading HRTF."
                             : frame == Frame::downloading2 ? "Downloading HRTF.."
                             : frame == Frame::downloading0 ? "Downloading HRTF..."
                                                            : "Contacting server.";
        textLines = { line ({}, 438, 249, 414, 26), line (second, 464, 275, 380, 22), line ({}, 490, 301, 268, 22),
                      line ({}, 516, 327, 268, 22) };
    }
}

// Has a side effect beyond storing the id: the pull starts immediately. The page has to become
// visible before the reply is handled, because preparePage puts progress back to 0 and would wipe
// the 0.3 that starts the animation.
void DownloadAndSuccessComponent::setUserId (const juce::String& id)
{
    userId = id;
    startDownload();
}

void DownloadAndSuccessComponent::visibilityChanged()
{
    if (isVisible())
        preparePage();
}

// Resets what the page displays but leaves the timer and the busy flag alone, since
// OnboardingManager has already started a pull through setUserId by the time it shows the page.
void DownloadAndSuccessComponent::preparePage()
{
    progress = 0.0;
    lastFrameProgress = 0.0;
    showFrame (updatingProfile ? Frame::updating : Frame::waiting);
    failed = false;
    messagePanel.setMessage ({}, {}, {});
    progressBar.setVisible (true);
    getStartedButton.setVisible (false);
    retryButton.setVisible (false);
    closeButton.setVisible (false);
    repaint();
}

void DownloadAndSuccessComponent::enableControls (bool enabled)
{
    getStartedButton.setEnabled (enabled);
    retryButton.setEnabled (enabled);
    closeButton.setEnabled (enabled);
}

// Starts one pull for the current user. The timer starts here too, but animate does nothing while
// progress is 0. The request gets its id, store and callback before start, and the busy flag goes
// up first so that no click can begin a second request.
void DownloadAndSuccessComponent::startDownload()
{
    startTimer (animationIntervalMs);
    setBusy (true);
    auto& request = pullThread.next();
    request.userId = userId;
    request.store = store;
    // The SafePointer becomes null when the page is deleted, so a late reply is dropped instead of
    // reaching a dead object.
    request.setCallback ([safe = juce::Component::SafePointer<DownloadAndSuccessComponent> (this)] (
                             juce::String execId, int status, int returnCode, juce::String, bool newHrtf, bool stored)
    {
        if (safe != nullptr)
            safe->onPullResult (execId, status, returnCode, newHrtf, stored);
    });
    request.start();
}

void DownloadAndSuccessComponent::animate()
{
    if (progress > 0.29 && progress < 1.0)
    {
        progress += 0.1;
        // Picks the number of dots: 0.4 gives 40 % 3 = 1 and one dot, 0.5 gives 50 % 3 = 2 and two
        // dots, 0.6 gives 60 % 3 = 0 and three dots.
        const int k = (int) (progress * 100.0) % 3;
        if (progress >= lastFrameProgress + 0.04)
        {
            showFrame (k == 1 ? Frame::downloading1 : k == 2 ? Frame::downloading2 : Frame::downloading0);
            lastFrameProgress = progress;
        }
        repaint();
    }
    else if (progress >= 1.0)
    {
        showFrame (welcomeBack ? Frame::welcomeBack : Frame::ready);
        getStartedButton.setVisible (true);
        closeButton.setVisible (false);
        retryButton.setVisible (false);
        stopTimer();
        repaint();
    }
}

bool DownloadAndSuccessComponent::hasStoredHrtf() const
{
    // The index is filled in by findUser and is used only when the user was found; the short
    // circuit keeps the file lookup from running on the placeholder 0.
    int index = 0;
    return store->findUser (userId, index) && store->getUserHrtfFile (index).existsAsFile();
}

void DownloadAndSuccessComponent::recordSuccess()
{
    // Done as soon as the HRTF is in place rather than after the animation, so a window closed meanwhile
    // loses none of it.
    store->setHrtfUpdateShown (userId, false);
    if (updatingProfile)
        store->updateCurrentVersion (userId, false);
}

void DownloadAndSuccessComponent::onPullResult (const juce::String& execId, int status, int returnCode, bool newHrtf,
                                                bool stored)
{
    // The order of these tests matters. A missing reply is ruled out first, and status 200 is
    // tested before return code 5, so a 200 counts as a success or a failed save whatever its
    // return code, unless that is -1.
    if (status == -1 || returnCode == -1)
        showDownloadFailed (kestrane::noReplyText());
    else if (status == 400 && returnCode == 6)
    {
        stopTimer();
        requestPage (userId, View::qrPage, existingUser);
    }
    else if (status == 200)
    {
        // The profile the service names may already be the one on disk: nothing new to fetch is a success.
        if (stored || (! newHrtf && hasStoredHrtf()))
        {
            // Just above the 0.29 threshold in animate, so the next step begins the animation.
            progress = 0.3;
            recordSuccess();
        }
        else
        {
            showDownloadFailed (notSavedText);
        }
    }
    else if (returnCode == 5)
        showDownloadFailed (troubleText (execId));
    else if (status == 403 && returnCode == 2)
        showDownloadFailed (unavailableText);
    else if (status == 403 && returnCode == 3)
        showDownloadFailed (exceededText (execId));
    else
        showDownloadFailed (kestrane::serviceErrorText (status, execId));

    // Released last, after each branch has set up its buttons, so a click on retry or close is
    // accepted from here on.
    setBusy (false);
}

// Swaps the progress display for the message. Setting failed makes paint skip the text lines, and
// the stopped timer keeps animate from touching the buttons.
void DownloadAndSuccessComponent::showDownloadFailed (const juce::String& message)
{
    messagePanel.setMessage (message, {}, {});
    getStartedButton.setVisible (false);
    retryButton.setVisible (true);
    closeButton.setVisible (true);
    progressBar.setVisible (false);
    failed = true;
    repaint();
    stopTimer();
}

// Brings the page back to its starting look and pulls again for the same user. The retry and close
// buttons stay visible, but their handlers return while the new request is busy.
void DownloadAndSuccessComponent::retry()
{
    if (isBusy())
        return;
    getStartedButton.setVisible (false);
    progress = 0.0;
    lastFrameProgress = 0.0;
    progressBar.setVisible (true);
    showFrame (updatingProfile ? Frame::updating : Frame::waiting);
    failed = false;
    messagePanel.setMessage ({}, {}, {});
    repaint();
    startDownload();
}

void DownloadAndSuccessComponent::getStarted()
{
    if (isBusy())
        return;
    // The listener hears of the success here. The false in the page request then tells
    // OnboardingManager to keep the user's record and not to notify a second time.
    if (listener != nullptr)
        listener->onboardingFinished (userId, true, existingUser);
    requestPage (userId, View::finished, false);
}

// Leaves without a finished download, in one of three ways. A first-time user goes back to the
// email page, an existing user has their status refreshed before the page closes, and for anyone
// else the true flag makes OnboardingManager delete the record and report an unfinished
// onboarding.
void DownloadAndSuccessComponent::closePage()
{
    if (isBusy())
        return;
    if (isRegisteringFirstTimeUser())
    {
        requestPage (userId, View::emailPage, false);
    }
    else if (existingUser)
    {
        setBusy (true);
        auto& request = statusThread.next();
        request.userId = userId;
        request.store = store;
        request.setCallback ([safe = juce::Component::SafePointer<DownloadAndSuccessComponent> (this)] (
                                 juce::String, int status, int, juce::String)
        {
            if (safe != nullptr)
                safe->onCloseStatus (status);
        });
        request.start();
    }
    else
    {
        requestPage (userId, View::finished, true);
    }
}

// Closes the page whatever the status was; a 200 is additionally reported to the listener as a
// finished onboarding.
void DownloadAndSuccessComponent::onCloseStatus (int status)
{
    setBusy (false);
    if (status == 200 && listener != nullptr)
        listener->onboardingFinished (userId, true, existingUser);
    requestPage (userId, View::finished, false);
}

void DownloadAndSuccessComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    if (! failed)
        drawTextLines (g, textLines);
}
