#include "tavrel/plugin/PoldraAudioProcessorEditor.h"

#include "tavrel/editor/ForcedDownloadMarks.h"
#include "tavrel/editor/PendingTaskTimer.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/plugin/QuivaraAudioProcessor.h"
#include "tavrel/service/ServiceProtocol.h"
#include "tavrel/widgets/LinkOpener.h"

namespace
{
constexpr int bannerHeight = 102;
constexpr int hiddenControlsHeight = 480; // the studio picture's full height
constexpr int toggleRowWithControlsHidden = 444;
constexpr int toggleRowWithStudioHidden = 72;
constexpr int headsetListWithStudio = 480, headsetListWithoutStudio = 422;

const juce::String statusCheckType { "StatusCheck" };
const juce::String removeUserType { "RemoveUser" };
const juce::String forceUpdateType { "ForceUpdate" };
const juce::String forceHrtfDownloadType { "ForceHRTFDownload" };

/** The answer to the user's own status check when no new profile is available: the profile is current
    only when the service said so. A check that got no reply, or one the service refused with an error
    it names, says that instead. */
juce::String userCheckAnswer (const kestrane::ReplyFields& reply)
{
    if (! reply.replied())
        return kestrane::noReplyText();
    if (reply.status != 200)
        if (const auto error = kestrane::serviceErrorText (reply.status, reply.execId); error.isNotEmpty())
            return error;
    return "Your profile is already up to date.";
}

/** A forced profile download is in force while the store says so and the service has not since answered
    that the profile is current: the store keeps its flag until a download succeeds, but a later status
    reply saying the profile is up to date (return code 4) ends the forced download as well. */
bool forcedDownloadInForce (const UserRecord& r)
{
    return r.force_download && ! (r.orvante_update_status_code == 200 && r.orvante_update_return_code == 4);
}

TutorialManager::Targets tutorialTargets (UserMenu& users, HeadsetMenu& headsets, StudioMenu& studios,
                                          std::function<void()> showStudioAndControls)
{
    TutorialManager::Targets targets;
    targets.setUserMenuOpen = [&users] (bool open) { users.setOpen (open); };
    targets.setHeadsetMenuOpen = [&headsets] (bool open) { headsets.setMenuOpen (open); };
    targets.tabStrip = &studios.tabStrip;
    targets.showStudioAndControls = std::move (showStudioAndControls);
    return targets;
}
} // namespace

//==============================================================================
PoldraAudioProcessorEditor::EmailPageNotice::EmailPageNotice (int totalHeight) : layer (totalHeight)
{
    layer.updateSoftware.onClick = [this]
    {
        if (onUpdateSoftware)
            onUpdateSoftware();
    };
    layer.doNotRemind.onClick = [this] { layer.setVisible (false); };
    layer.close.onClick = [this] { layer.setVisible (false); };
}

void PoldraAudioProcessorEditor::EmailPageNotice::showNotice (const juce::String& message, const juce::String& type,
                                                              const juce::String& notes)
{
    layer.showMessage (message, type, notes);
}

//==============================================================================
PoldraAudioProcessorEditor::PoldraAudioProcessorEditor (QuivaraAudioProcessor& p)
    : PoldraAudioProcessorEditor (p, EditorSize::forPrimaryDisplay())
{
}

PoldraAudioProcessorEditor::PoldraAudioProcessorEditor (QuivaraAudioProcessor& p, const EditorSize& editorSize)
    : juce::AudioProcessorEditor (p),
      processor (&p),
      isAAX (p.wrapperType == juce::AudioProcessor::wrapperType_AAX),
      assets (p.getDSP().getAssetAccess()),
      meterSource (p),
      size (editorSize),
      displayHeight (editorSize.displayHeight),
      studioHeight (editorSize.studioHeight),
      totalHeight (editorSize.totalHeight),
      isCompact (editorSize.isCompact),
      zantomiSwitch (editorSize.studioHeight, { "On", "Off" }),
      emailPageNotice (editorSize.totalHeight),
      onboarding (assets, editorSize.totalHeight, p.getDSP().getStore()),
      headsets (assets),
      updateNotice (editorSize.totalHeight),
      headsetMenu (&p.getDSP().getAssetAccess(), assets, headsets, editorSize.studioHeight),
      userMenu (assets, p.getDSP().getStore(), *this),
      studioBackground (p.getStudios(), assets, p.getApiHelper(), editorSize.studioHeight),
      banner (assets),
      studioMenu ({ assets, p.getStudios(), studioBackground.pagePicker, &meterSource, &p, p.wrapperType == juce::AudioProcessor::wrapperType_AAX }),
      waitLayer (assets, editorSize.totalHeight),
      missingComponentsLayer (assets, editorSize.totalHeight),
      offlineLayer (assets, editorSize.totalHeight),
      tutorial (editorSize.totalHeight, editorSize.studioHeight,
                tutorialTargets (userMenu, headsetMenu, studioMenu, [this] { showStudioAndControls(); }))
{
    createAttachments();
    store().addListener (this);

    setSize (width, totalHeight);
    toggleRowY = studioHeight - 36;

    // The studio picture, and the banner that stands in for it while it is hidden.
    studioBackground.watchVideoButton.setTopLeftPosition (905, studioHeight - 36);
    addAndMakeVisible (studioBackground);
    const auto closeMenus = [this] (const juce::MouseEvent&)
    {
        headsetMenu.setMenuOpen (false);
        userMenu.setOpen (false);
    };
    studioBackground.onMouseDown = closeMenus;
    addChildComponent (banner);
    banner.onMouseDown = closeMenus;

    // The toggle row: the On/Off switch, the strip shown while room simulation is off, the Hide buttons.
    zantomiLayer.setTopLeftPosition (107, studioHeight - 36);
    addChildComponent (zantomiLayer);
    zantomiLayer.clickHere.onClick = [this] { userMenu.zantomiToggle.setToggleState (true, juce::sendNotificationSync); };
    zantomiSwitch.setTopLeftPosition (20, studioHeight - 36);
    addAndMakeVisible (zantomiSwitch);
    zantomiSwitch.addListener (this);

    userMenu.zantomiToggle.onClick = [this] { applyZantomiState (userMenu.zantomiToggle.getToggleState()); };

    hideControlsButton.setBounds (145, studioHeight - 36, 79, 23);
    hideControlsButton.setLookAndFeel (&grayLookAndFeel);
    addAndMakeVisible (hideControlsButton);
    hideStudioButton.setBounds (234, studioHeight - 36, 70, 23);
    hideStudioButton.setLookAndFeel (&grayLookAndFeel);
    addAndMakeVisible (hideStudioButton);
    hideControlsButton.onClick = [this] { toggleControls(); };
    hideStudioButton.onClick = [this] { toggleStudio(); };

    addChildComponent (onboarding);
    onboarding.setBounds (0, 0, width, totalHeight);
    onboarding.setAlwaysOnTop (true);
    onboarding.setOnboardingListener (this);
    onboarding.setUpdateNotice (&emailPageNotice);

    studioMenu.setTopLeftPosition (0, studioHeight);
    addAndMakeVisible (studioMenu);
    studioMenu.meter.startTimer (StereoDecibelMeter::timerPeriodMs);
    // Opening never waits for the access's lock, which a thread that loads a library holds while it checks
    // the library's signature (long for a large one), and leaves the preset library to the service client
    // while the client replaces it; a window opened then hears of the library once registered below.
    const bool presetLibraryLoaded = service().isReplacingPresetLibrary()
                                         ? AssetAccess::PresetLibraryUse (assetAccess()).isUsable()
                                         : assetAccess().tryLoadPresetLibrary();
    studioMenu.headphonesTab.showPresetTypeDescriptions (presetLibraryLoaded);

    addAndMakeVisible (headsetMenu);
    const auto catalogue = service().getCatalogue();
    headsetMenu.getList().rebuildHeadsetList (catalogue);
    studioMenu.mainControlsTab.hrtfIntensitySlider.setDefaultValue ((float) service().getDefaultIntensity());
    headphoneModelAttachment = std::make_unique<ComponentAttachment> (parameters(), ParameterId::headphoneModel,
                                                                      headsetMenu.getList());

    addChildComponent (headsetNotice);
    headsetNotice.installDismissal (store());
    if (! store().isHeadphonesMessageDismissed())
        headsetNotice.showNotification (catalogue);

    addChildComponent (waitLayer);
    installHandlers();
    addAndMakeVisible (userMenu);
    addChildComponent (updateNotice);

    service().setStatusListener (this);
    // A reload that ended between the try above and the registration told no window: look again.
    if (! presetLibraryLoaded)
        showPresetLibraryState();

    showFirstDisplay();

    if (size.opensWithControlsHidden())
        toggleControls();

    addChildComponent (missingComponentsLayer);
    missingComponentsLayer.begin.onClick = [this]
    {
        profileNotFoundShown = false;
        missingComponentsLayer.setVisible (false);
        removeCurrentUser();
        startOnboarding();
    };
    missingComponentsLayer.back.onClick = [this]
    {
        profileNotFoundShown = false;
        missingComponentsLayer.setVisible (false);
        missingComponentsLayer.back.setVisible (false);
        removeCurrentUser();
        userMenu.accordion.rebuildUserRows (0);
    };
    addChildComponent (offlineLayer);
    studioMenu.meter.onOfflineBypassChanged = [this] (bool flag) { showOfflineBypassLayer (flag); };
    studioBackground.onRoomPicked = [this] { selectTab (StudioMenu::mainControls); };
    addChildComponent (tutorial);

    for (int i = 0; i < 4; ++i)
        tutorial.highlightImages[(size_t) i] = assets.getImage (81 + i);
    userMenu.playTutorialButton.onClick = [this] { startTutorial(); };
    tutorial.hrtfIntensityTutorial.okButton.onClick = [this] { tutorialFinished(); };
}

PoldraAudioProcessorEditor::~PoldraAudioProcessorEditor()
{
    stopTimer();
    studioMenu.meter.stopTimer();
    studioMenu.meter.onOfflineBypassChanged = nullptr;

    // The service worker and the saving threads hold their locks while they call a listener, so once
    // these return no callback is running and none will come. The calls are short (the worker replaces
    // the preset library outside them), so this does not wait for a library to load.
    service().setStatusListener (nullptr);
    onboarding.setOnboardingListener (nullptr);
    onboarding.setUpdateNotice (nullptr);
    store().removeListener (this);

    hideControlsButton.setLookAndFeel (nullptr);
    hideStudioButton.setLookAndFeel (nullptr);
    zantomiSwitch.removeListener (this);
}

//==============================================================================
PersistenceManager& PoldraAudioProcessorEditor::store() const { return processor->getDSP().getStore(); }
kestrane::ApiHelper& PoldraAudioProcessorEditor::service() const { return processor->getApiHelper(); }
AssetAccess& PoldraAudioProcessorEditor::assetAccess() const { return processor->getDSP().getAssetAccess(); }
juce::AudioProcessorValueTreeState& PoldraAudioProcessorEditor::parameters() const { return processor->getParameterState(); }

void PoldraAudioProcessorEditor::createAttachments()
{
    auto& state = parameters();
    auto& main = studioMenu.mainControlsTab;
    auto& headphones = studioMenu.headphonesTab;
    auto& limiter = studioMenu.limiterTab;
    auto& settings = studioMenu.settingsTab;

    const auto attach = [&] (const char* id, AttachedComponent& component)
    { attachments.push_back (std::make_unique<ComponentAttachment> (state, id, component)); };
    const auto attachButton = [&] (const char* id, juce::Button& button)
    {
        if (state.getParameter (id) != nullptr)
            buttonAttachments.push_back (
                std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, id, button));
    };

    attach (ParameterId::masterGain, studioMenu.meter.gainSlider);
    attach (ParameterId::ambience, main.ambienceSlider);
    attach (ParameterId::hrtfBankSlot, userMenu.accordion);
    attach (ParameterId::room, studioBackground);
    attach (ParameterId::room, studioMenu.studioList);
    attach (ParameterId::room, main.speakerSelector);
    attach (ParameterId::lrBalance, settings.balanceSlider);
    attach (ParameterId::hrtfIntensity, main.hrtfIntensitySlider);
    attachButton (ParameterId::minimumPhase, settings.minimumPhaseSwitch);
    attach (ParameterId::presetAmount, headphones.presetAmountSlider);
    attachButton (ParameterId::presetBypass, headphones.presetBypass);
    attach (ParameterId::presetBypass, headsetMenu);
    attach (ParameterId::presetType, headphones.presetTypeSelector);
    attachButton (ParameterId::zantomiOn, userMenu.zantomiToggle);
    attachButton (ParameterId::vekLimiterBypass, studioMenu.tabStrip.bypassSwitch);
    attach (ParameterId::vekLimiterThreshold, limiter.thresholdSlider);
    attach (ParameterId::vekLimiterInputGain, limiter.inputGainSlider);
    attach (ParameterId::vekOutputLimiterThreshold, limiter.outputCeilingSlider);
    attach (ParameterId::vekLimiterRelease, limiter.releaseSlider);
    attachButton (ParameterId::vekLimiterOverloadProtection, limiter.overloadSwitch);
    attachButton (ParameterId::ambienceBypass, main.ambienceBypass);
    attachButton (ParameterId::lrBalanceBypass, settings.balanceBypass);
    // Only the AAX plug-in has the offline-bounce bypass.
    if (isAAX && settings.bounceSwitch != nullptr)
        attachButton (ParameterId::bounceBypass, *settings.bounceSwitch);
}

void PoldraAudioProcessorEditor::installHandlers()
{
    updateNotice.ok.onClick = [this]
    {
        updateNotice.setVisible (false);
        if (updateNotice.type != removeUserType)
            return;
        removeCurrentUser();
        if (store().getNumUsers() == 0)
            startOnboarding();
        else
            userMenu.accordion.rebuildUserRows (0);
    };
    updateNotice.close.onClick = [this]
    {
        updateNotice.setVisible (false);
        if (updateNotice.type == removeUserType)
        {
            onboardingResumed = false;
            applyUserStatus();
        }
    };
    updateNotice.updateProfile.onClick = [this]
    {
        updateNotice.setVisible (false);
        if (updateNotice.type == forceHrtfDownloadType)
            openForcedDownloadPage (readCurrentUser());
        else
            startStatusCheck();
    };
    updateNotice.updateSoftware.onClick = [this]
    {
        // A forced update leaves nothing else to do in the window.
        if (updateNotice.type != forceUpdateType)
            updateNotice.setVisible (false);
        updateSoftwareRequested (store().getCurrentUserIndex());
    };
    updateNotice.doNotRemind.onClick = [this]
    {
        doNotRemind();
        updateNotice.setVisible (false);
    };

    userMenu.plusButton.onClick = [this]
    {
        waitLayer.setVisible (false);
        startOnboarding();
    };
    userMenu.minusButton.onClick = [this]
    {
        waitLayer.setVisible (false);
        updateNotice.setVisible (true);
        updateNotice.showMessage ("Are you sure you want to remove this\n user's data from this computer?", removeUserType, {});
    };
}

//==============================================================================
void PoldraAudioProcessorEditor::showFirstDisplay()
{
    const bool hasUsers = store().getNumUsers() > 0;
    const auto current = readCurrentUser();
    const auto& r = current.record;
    const bool unfinishedOnboarding = r.isFirstTimeUser && r.img_id.isEmpty();

    if (processor->editorOpenedBefore.exchange (true))
    {
        if (! hasUsers)
        {
            startOnboarding();
            return;
        }
        startupWaiting = true;
        service().startTimer (pendingTaskIntervalMs);
        setWaitCursor (true);
        if (unfinishedOnboarding)
        {
            waitLayer.setVisible (true);
            waitLayer.showStatusMessage ({}, statusCheckType);
        }
        else
        {
            userMenu.accordion.rebuildUserRows (current.index);
        }
        return;
    }

    if (! hasUsers)
        startOnboarding();
    else if (r.isFirstTimeUser && r.qr_status_code == 200 && r.hrtf_status_code == 401 && r.hrtf_return_code == 1)
    {
        // The photo was submitted and the profile is being made: wait for the service's answer.
        startupWaiting = true;
        waitLayer.setVisible (true);
        waitLayer.showStatusMessage ({}, statusCheckType);
    }
    else
        resumeCurrentUser();
}

void PoldraAudioProcessorEditor::toggleControls()
{
    controlsShown = ! controlsShown;
    headsetMenu.setControlsShown (controlsShown);
    headsetMenu.setMenuOpen (headsetMenu.isMenuOpen());

    hideControlsButton.setButtonText (controlsShown ? "Hide Controls" : "Show Controls");
    hideControlsButton.setSize (79, 23);

    if (! controlsShown && ! studioShown)
        toggleStudio();

    studioMenu.setVisible (controlsShown);
    layoutToggleButtons();
    setSize (width, controlsShown ? totalHeight : hiddenControlsHeight);
    repaint();
}

void PoldraAudioProcessorEditor::toggleStudio()
{
    studioShown = ! studioShown;
    headsetMenu.setListLimit (studioShown ? headsetListWithStudio : headsetListWithoutStudio);
    headsetMenu.setStudioShown (studioShown);
    headsetMenu.setMenuOpen (headsetMenu.isMenuOpen());
    userMenu.studioVisible = studioShown;
    userMenu.setOpen (userMenu.isOpen);

    hideStudioButton.setButtonText (studioShown ? "Hide Studio" : "Show Studio");

    if (! studioShown && ! controlsShown)
        toggleControls();

    studioBackground.setVisible (studioShown);
    banner.setVisible (! studioShown);
    studioMenu.setTopLeftPosition (0, studioShown ? studioHeight : bannerHeight);
    layoutToggleButtons();
    setSize (width, studioShown ? totalHeight : bannerHeight + EditorSize::menuHeight);
    repaint();
}

void PoldraAudioProcessorEditor::layoutToggleButtons()
{
    hideControlsButton.setVisible (studioShown);
    hideStudioButton.setVisible (controlsShown);

    toggleRowY = studioShown ? (controlsShown ? studioHeight - 36 : toggleRowWithControlsHidden) : toggleRowWithStudioHidden;

    auto& pages = studioBackground.pagePicker;
    pages.setTopLeftPosition (pages.getX(), toggleRowY);
    studioBackground.watchVideoButton.setTopLeftPosition (pages.getRight() + 10, toggleRowY);

    zantomiSwitch.setVisible (studioShown || controlsShown);
    zantomiSwitch.setTopLeftPosition (zantomiSwitch.getX(), toggleRowY);
    zantomiLayer.setTopLeftPosition (zantomiLayer.getX(), toggleRowY);

    hideControlsButton.setTopLeftPosition (zantomiEnabled ? 145 : 569, toggleRowY);
    const int studioX = zantomiEnabled ? (studioShown ? 234 : 145) : (studioShown ? 658 : 569);
    hideStudioButton.setTopLeftPosition (studioX, toggleRowY);
}

void PoldraAudioProcessorEditor::showStudioAndControls()
{
    if (! controlsShown)
        toggleControls();
    if (! studioShown)
        toggleStudio();
}

void PoldraAudioProcessorEditor::showOfflineBypassLayer (bool flag)
{
    if (flag)
        showStudioAndControls();
    offlineLayer.setVisible (flag);
}

void PoldraAudioProcessorEditor::startOnboarding()
{
    showStudioAndControls();
    onboarding.showBlankEmailPage();
}

void PoldraAudioProcessorEditor::startTutorial()
{
    if (studioHeight < 320 && controlsShown)
        toggleControls();
    headsetMenu.setMenuOpen (false);
    userMenu.setOpen (true);
    tutorial.start();
}

void PoldraAudioProcessorEditor::selectTab (int index)
{
    if ((int) studioMenu.tabStrip.getItems().size() > index)
        studioMenu.tabStrip.setSelectedItem (index);
}

void PoldraAudioProcessorEditor::setWaitCursor (bool wait)
{
    waitCursorShown = wait;
    setMouseCursor (wait ? juce::MouseCursor::WaitCursor : juce::MouseCursor::NormalCursor);
}

//==============================================================================
PoldraAudioProcessorEditor::CurrentUser PoldraAudioProcessorEditor::readCurrentUser() const
{
    CurrentUser user;
    auto& s = store();
    const juce::ScopedLock sl (s.getLock());
    user.index = s.getCurrentUserIndex();
    user.exists = s.readUserRecord (user.index, user.record);
    if (user.exists)
        user.flags = s.readUserStatusFlags (user.record.profileName);
    return user;
}

void PoldraAudioProcessorEditor::openForcedDownloadPage (const CurrentUser& user)
{
    // Marked whichever way the page opens (a status result or the notice's "Update Profile"), for this user
    // and for every window in the process, so that neither a later result, nor a switch back to this user,
    // nor another window opens it again for the same forced download.
    ForcedDownloadMarks::markOpened (store().getSettingsFile(), user.record.profileName);
    onboarding.showDownloadPage (user.index, true);
}

bool PoldraAudioProcessorEditor::noticeDue (const UserStatusFlags& f, const UserRecord& r) const
{
    return (f.softwareUpdateAvailable && ! r.softwareUpdateShown) || (f.profileAvailable && ! r.hrtfUpdateShownID);
}

PoldraAudioProcessorEditor::HrtfOutcome PoldraAudioProcessorEditor::loadUserHrtf (int index)
{
    // The engine's loader thread reads and parses the file, never this thread: a hostile file can keep
    // the reader busy for its whole CPU time. The audio keeps the HRIRs it has until the new ones fade in;
    // the processor's listener sets hrtfLoadFailed, and the editor's timer hands the outcome on.
    if (hrtfAnswer && hrtfAnswerIndex == index)
    {
        const bool loaded = *hrtfAnswer;
        hrtfAnswer.reset();
        applyHrtfCapabilities();
        return loaded ? HrtfOutcome::loaded : HrtfOutcome::failed;
    }
    if (! hrtfRequestPending || hrtfRequestIndex != index)
    {
        hrtfRequest = processor->getDSP().requestHrtfSlot (index);
        hrtfRequestIndex = index;
        hrtfRequestPending = true;
        runPendingTaskTimerWithin (*this, hrtfPollIntervalMs);
    }
    return HrtfOutcome::pending;
}

void PoldraAudioProcessorEditor::hrtfLoadFinished()
{
    hrtfRequestPending = false;
    const bool loaded = ! processor->hrtfLoadFailed.load();
    const int index = hrtfRequestIndex;
    if (loaded)
        profileNotFoundShown = false;
    applyHrtfCapabilities();

    if (statusWaitsForHrtf && ! onboardingResumed)
    {
        statusWaitsForHrtf = false;
        hrtfAnswer = loaded;
        hrtfAnswerIndex = index;
        applyUserStatus();
        hrtfAnswer.reset();
        return;
    }
    statusWaitsForHrtf = false;
    if (loaded)
        userMenu.accordion.rebuildUserRows (index);
    else
    {
        profileNotFoundPending = true;
        runPendingTaskTimerWithin (*this, pendingTaskIntervalMs);
    }
}

void PoldraAudioProcessorEditor::applyHrtfCapabilities()
{
    // Minimum phase is offered only when the HRTF holds minimum-phase responses, and the intensity only
    // when it holds intensity variants; with room simulation off neither is (the speakers are silent).
    const auto& hrtf = processor->getDSP().getHrtfDatabase();
    auto& settings = studioMenu.settingsTab;
    settings.minimumPhaseSwitch.setEnabled (zantomiEnabled && hrtf.hasMinimumPhase());
    studioMenu.mainControlsTab.hrtfIntensitySlider.setDisabled (! zantomiEnabled || ! hrtf.hasIntensityVariants());
}

void PoldraAudioProcessorEditor::startStatusCheck()
{
    userRequestedCheck = true;
    service().startTimer (pendingTaskIntervalMs);
    userMenu.setBusy (true);
    setWaitCursor (true);
    waitLayer.setVisible (true);
    waitLayer.showStatusMessage ({}, statusCheckType);
}

void PoldraAudioProcessorEditor::statusCheckResult()
{
    statusResultPending = false;
    const auto current = readCurrentUser();
    const auto& r = current.record;
    const int c = current.index;

    const bool forced = forcedDownloadInForce (r);
    const auto& storeFile = store().getSettingsFile();
    if (! forced)
        ForcedDownloadMarks::clear (storeFile, r.profileName); // a download that was forced has ended

    if (forced)
    {
        // A forced profile download opens the download page once; it ends with the page's success (a new
        // profile, or the service's answer that the stored one is current), which clears the stored flag,
        // or with a status reply saying the profile is current. Until then a later result opens it again
        // only when the user asked for the check. Either way the check is answered: a later result is not
        // taken for the user's own.
        const bool open = ! ForcedDownloadMarks::isOpenedFor (storeFile, r.profileName) || userRequestedCheck;
        userRequestedCheck = false;
        setWaitCursor (false);
        if (waitLayer.isVisible())
            waitLayer.setVisible (false);
        userMenu.setBusy (false);
        if (open)
        {
            if (updateNotice.isVisible())
                updateNotice.setVisible (false);
            userMenu.accordion.rebuildUserRows (c);
            openForcedDownloadPage (current);
        }
    }
    else if (userRequestedCheck)
    {
        userRequestedCheck = false;
        setWaitCursor (false);
        waitLayer.setVisible (false);
        userMenu.setBusy (false);
        userMenu.accordion.rebuildUserRows (c);
        if (current.flags.profileAvailable)
            onboarding.showDownloadPage (c, false);
        else
        {
            updateNotice.setVisible (true);
            updateNotice.showMessage (userCheckAnswer (service().getLastStatusReply()), "StatusCheckForUpdate", {});
        }
    }
    else if (startupWaiting)
    {
        setWaitCursor (false);
        if (r.isFirstTimeUser && r.img_id.isEmpty())
            waitLayer.setVisible (false);
        resumeCurrentUser();
        userMenu.setBusy (false);
    }
    else
    {
        applyUserStatus();
        userMenu.setBusy (false);
    }

    studioBackground.updateVideoButton();
    layoutToggleButtons(); // the button's row follows the window's state, not only the picture's
}

void PoldraAudioProcessorEditor::resumeCurrentUser()
{
    const auto current = readCurrentUser();
    if (! current.exists)
        return;
    const auto& r = current.record;
    const int c = current.index;

    if (r.isFirstTimeUser && r.img_id.isEmpty())
    {
        // An onboarding that did not finish: reopen it where it stopped.
        onboardingResumed = true;
        if (r.qr_status_code != 200)
        {
            onboarding.showEmailPage();
            applyUserStatus();
            return;
        }
        if (r.hrtf_status_code == 401 && r.hrtf_return_code == 1)
        {
            onboarding.showScanQrPage();
            applyUserStatus();
            return;
        }
        if (current.flags.profileAvailable)
        {
            onboarding.showDownloadPage (c, false);
            applyUserStatus();
            return;
        }
    }
    else
    {
        onboardingResumed = false;
    }

    // While the outcome is pending, hrtfLoadFinished does one or the other when it arrives.
    const auto hrtf = loadUserHrtf (c);
    if (hrtf == HrtfOutcome::loaded)
        userMenu.accordion.rebuildUserRows (c);
    else if (hrtf == HrtfOutcome::failed)
    {
        profileNotFoundPending = true;
        runPendingTaskTimerWithin (*this, pendingTaskIntervalMs);
    }
    applyUserStatus();
}

void PoldraAudioProcessorEditor::applyUserStatus()
{
    if (onboardingResumed)
        return;

    const auto current = readCurrentUser();
    const auto& r = current.record;
    const auto& f = current.flags;
    const int c = current.index;

    userMenu.accordion.rebuildUserRows (c);
    if (updateNotice.isVisible())
        updateNotice.setVisible (false);
    if (waitLayer.isVisible())
        waitLayer.setVisible (false);

    if (f.forceUpdate)
    {
        updateNotice.setVisible (true);
        updateNotice.showMessage ("Your Orvante software is out of date.\n Please update now for the best experience.",
                                  forceUpdateType, {});
        return;
    }

    const auto hrtf = loadUserHrtf (c);
    if (hrtf == HrtfOutcome::pending)
    {
        statusWaitsForHrtf = true; // the rest follows the outcome (hrtfLoadFinished)
        return;
    }
    if (hrtf == HrtfOutcome::failed)
    {
        profileNotFoundPending = true;
        runPendingTaskTimerWithin (*this, pendingTaskIntervalMs);
        return;
    }

    if (r.force_download && r.orvante_update_status_code == 200 && r.orvante_update_return_code == 3)
    {
        updateNotice.setVisible (true);
        updateNotice.showMessage ("New Profile Available", forceHrtfDownloadType, {});
        return;
    }

    auto& toggle = userMenu.zantomiToggle;
    toggle.setEnabled (true);
    if (processor->zantomiOnFlag.load())
        toggle.setToggleState (true, juce::sendNotificationSync);
    else
        applyZantomiState (false);

    if (noticeDue (f, r) && ! tutorialAfterLogin)
    {
        showUpdateNotice (f, r);
        return;
    }

    if (tutorialAfterLogin)
    {
        tutorialAfterLogin = false;
        startTutorial();
    }
}

void PoldraAudioProcessorEditor::showUpdateNotice (const UserStatusFlags& f, const UserRecord& r)
{
    updateNotice.setVisible (true);
    const bool software = f.softwareUpdateAvailable, profile = f.profileAvailable;
    if (software && ! profile)
        updateNotice.showMessage ("Software Update Available", "SoftwareUpdate", r.release_notes);
    else if (profile && ! software)
        updateNotice.showMessage ("New Profile Available", "HRTFUpdate", {});
    else if (! r.hrtfUpdateShownID && r.softwareUpdateShown)
        updateNotice.showMessage ("New Profile Available", "HRTFUpdate", {});
    else if (r.hrtfUpdateShownID && ! r.softwareUpdateShown)
        updateNotice.showMessage ("Software Update Available", "SoftwareUpdate", r.release_notes);
    else
        updateNotice.showMessage ("Software Update & New Profile Available", "Both", r.release_notes);
}

void PoldraAudioProcessorEditor::showProfileNotFound()
{
    showStudioAndControls();
    if (! componentsMissing)
    {
        missingComponentsLayer.begin.setVisible (true);
        if (store().getNumUsers() < 2)
            missingComponentsLayer.message = "Your profile could not be found, please Log In again.";
        else
        {
            missingComponentsLayer.message = "Your profile could not be found, please Log In again or Return to the existing profiles.";
            missingComponentsLayer.back.setVisible (true);
        }
        missingComponentsLayer.setVisible (true);
        missingComponentsLayer.repaint();
        profileNotFoundShown = true;
    }
    profileNotFoundPending = false;
}

void PoldraAudioProcessorEditor::checkMissingComponents()
{
    const bool missing = componentsMissing.load();
    if (missing)
    {
        onboarding.setVisible (false);
        showStudioAndControls();
        missingComponentsLayer.message = "Vormel Tavrel+ is missing critical components.\nPlease reinstall.";
        missingComponentsLayer.begin.setVisible (false);
        missingComponentsLayer.back.setVisible (false);
        missingComponentsLayer.repaint();
    }
    componentsCheckPending = false;
    if (! missing && profileNotFoundShown && processor->hrtfLoadFailed.load())
    {
        // Everything is installed, but the profile still did not load (audio passes through): the
        // screen that says so stays, whatever a save in between showed.
        showProfileNotFound();
        return;
    }
    missingComponentsLayer.setVisible (missing);
}

void PoldraAudioProcessorEditor::applyZantomiState (bool on)
{
    zantomiEnabled = on;
    processor->zantomiOnFlag = on;

    zantomiLayer.setVisible (! on);
    zantomiSwitch.buttons[0]->setState (on ? PageButton::selected : PageButton::normal);
    zantomiSwitch.buttons[1]->setState (on ? PageButton::normal : PageButton::selected);

    selectTab (on ? StudioMenu::mainControls : StudioMenu::headphones);
    studioMenu.studioList.setStudioLock (! on);

    studioMenu.descriptionPanel.setEnabled (on);
    studioMenu.descriptionPanel.setDimmed (! on);

    auto& main = studioMenu.mainControlsTab;
    auto& settings = studioMenu.settingsTab;
    main.setEnabled (on);
    settings.balanceBypass.setEnabled (on);
    if (settings.bounceSwitch != nullptr)
        settings.bounceSwitch->setEnabled (on);
    main.speakerSelector.setTilesDisabled (! on, false);

    // Turned back on, a slider stays greyed while its own bypass is on; the minimum-phase switch and the
    // intensity slider also follow the loaded HRTF.
    main.ambienceSlider.setDisabled (! on || main.ambienceBypass.getToggleState());
    settings.balanceSlider.setDisabled (! on || settings.balanceBypass.getToggleState());
    applyHrtfCapabilities();

    layoutToggleButtons();
}

void PoldraAudioProcessorEditor::removeCurrentUser()
{
    const auto current = readCurrentUser();
    if (current.exists)
        store().removeUserRecord (current.record.profileName); // saves
}

void PoldraAudioProcessorEditor::doNotRemind()
{
    const auto current = readCurrentUser();
    if (! current.exists)
        return;
    const auto& id = current.record.profileName;
    const bool software = current.flags.softwareUpdateAvailable, profile = current.flags.profileAvailable;
    if (software == profile || software)
        store().setSoftwareUpdateShown (id, true);
    if (software == profile || profile)
        store().setHrtfUpdateShown (id, true);
}

void PoldraAudioProcessorEditor::tutorialFinished()
{
    selectTab (StudioMenu::mainControls);
    tutorial.hrtfIntensityTutorial.setVisible (false);
    tutorial.setVisible (false);
    const auto current = readCurrentUser();
    userMenu.accordion.rebuildUserRows (current.index);
    if (current.exists && noticeDue (current.flags, current.record))
        showUpdateNotice (current.flags, current.record);
}

//==============================================================================
void PoldraAudioProcessorEditor::userSelected (int index)
{
    UserRecord r;
    if (! store().readUserRecord (index, r))
        return;
    const auto f = store().readUserStatusFlags (r.profileName);

    userMenu.setCurrentUser (r, (f.profileAvailable && ! r.force_download) || f.softwareUpdateAvailable, false);
    applyHrtfCapabilities();

    // A removal moves the users after it up: the same index can name another user, who needs a check
    // (and, through its result, loading) all the same.
    if (index != lastSelectedUser || r.profileName != lastSelectedUserId)
    {
        lastSelectedUser = index;
        lastSelectedUserId = r.profileName;
        if (skipNextSelectionCheck)
            skipNextSelectionCheck = false;
        else
        {
            service().startTimer (pendingTaskIntervalMs);
            userMenu.setBusy (true);
        }
    }
    userMenu.userRecord = r;
}

void PoldraAudioProcessorEditor::newImageRequested (int) { onboarding.showNewImagePage(); }

void PoldraAudioProcessorEditor::updateProfileRequested (int) { startStatusCheck(); }

void PoldraAudioProcessorEditor::updateSoftwareRequested (int)
{
    // The address comes from the service: it opens only as https.
    tavrel::widgets::openOutsideAddress (readCurrentUser().record.download_url);
}

void PoldraAudioProcessorEditor::onboardingFinished (const juce::String& userId, bool loggedIn, bool existingUser)
{
    onboardingResumed = false;
    UserRecord r;
    if (int index = -1; store().findUser (userId, index))
    {
        store().setCurrentUserIndex (index);
        store().readUserRecord (index, r);
    }
    else
    {
        r = readCurrentUser().record;
    }

    if (loggedIn)
    {
        skipNextSelectionCheck = ! r.force_download;
        service().startTimer (pendingTaskIntervalMs);
        userMenu.setOpen (false);
    }
    else
    {
        resumeCurrentUser();
    }
    tutorialAfterLogin = skipNextSelectionCheck && ! existingUser && loggedIn;
}

void PoldraAudioProcessorEditor::switchChanged (PageControl&, int index)
{
    userMenu.zantomiToggle.setToggleState (index == 0, juce::sendNotificationSync);
}

//==============================================================================
void PoldraAudioProcessorEditor::statusCheckFinished()
{
    statusResultPending = true;
    wakeForPendingTasks();
}

void PoldraAudioProcessorEditor::wakeForPendingTasks()
{
    // The timer is started on the message thread only (JUCE's timers are not for other threads): from a
    // worker or a saving thread through a posted call, which does nothing once the window is gone. It is
    // never slowed down: while an HRTF outcome is due it polls every 40 ms, and the task told of now is
    // handled at that tick.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        runPendingTaskTimerWithin (*this, pendingTaskIntervalMs);
        return;
    }
    juce::MessageManager::callAsync ([safe = self]
    {
        if (auto* editor = safe.getComponent())
            runPendingTaskTimerWithin (*editor, pendingTaskIntervalMs);
    });
}

void PoldraAudioProcessorEditor::headphoneCatalogueUpdated()
{
    juce::MessageManager::callAsync ([safe = self]
    {
        if (safe == nullptr)
            return;
        const auto catalogue = safe->service().getCatalogue();
        safe->headsetMenu.getList().rebuildHeadsetList (catalogue);
        safe->studioMenu.mainControlsTab.hrtfIntensitySlider.setDefaultValue ((float) safe->service().getDefaultIntensity());
        safe->headsetNotice.showNotification (catalogue);
    });
}

// The service client unloads the preset library before a download and loads it again after one (the
// new file, or the kept one after a failure) before it calls these, on its worker: the window only
// follows. Loading there, inside the call, would make a window that closes meanwhile wait for it.
void PoldraAudioProcessorEditor::presetLibraryDownloaded() { showPresetLibraryState(); }
void PoldraAudioProcessorEditor::presetLibraryDownloadStarting() { showPresetLibraryState(); }
void PoldraAudioProcessorEditor::presetLibraryDownloadFailed() { showPresetLibraryState(); }

void PoldraAudioProcessorEditor::showPresetLibraryState()
{
    // The tiles follow whether the library is loaded when the posted task runs, not when it was posted:
    // tasks from a start and an end of a download may arrive in one go.
    juce::MessageManager::callAsync ([safe = self]
    {
        if (safe != nullptr)
            safe->studioMenu.headphonesTab.showPresetTypeDescriptions (
                AssetAccess::PresetLibraryUse (safe->assetAccess()).isUsable());
    });
}

void PoldraAudioProcessorEditor::settingsSaved (bool fileCreatable)
{
    const auto& access = assetAccess();
    componentsMissing = ! fileCreatable || access.getExternalAsset == nullptr || access.getMinimumHeadphoneResource == nullptr
                        || access.getExternalAssetWithSize == nullptr;
    componentsCheckPending = true;
    wakeForPendingTasks();
}

void PoldraAudioProcessorEditor::timerCallback()
{
    if (statusResultPending)
        statusCheckResult();
    if (componentsCheckPending)
        checkMissingComponents();
    if (hrtfRequestPending && processor->getDSP().isHrtfRequestDone (hrtfRequest))
        hrtfLoadFinished();
    if (profileNotFoundPending)
        showProfileNotFound();
    if (hrtfRequestPending && getTimerInterval() != hrtfPollIntervalMs)
        startTimer (hrtfPollIntervalMs);
    goIdleUnlessPending (*this, pendingTaskIntervalMs, [this] {
        return statusResultPending || componentsCheckPending || hrtfRequestPending || profileNotFoundPending;
    });
}
