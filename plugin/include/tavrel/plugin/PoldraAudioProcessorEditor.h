// The plug-in's window: the studio picture over the studio menu, the headphone and user menus, the
// overlay layers, the onboarding and the tutorial; it binds the controls to the host parameters and
// decides, from the current user's stored status, what the user sees.
#pragma once

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/ComponentAttachment.h"
#include "tavrel/editor/HeadsetMenu.h"
#include "tavrel/editor/HeadsetUpdateMessage.h"
#include "tavrel/editor/OverlayLayers.h"
#include "tavrel/editor/StudioBackground.h"
#include "tavrel/editor/StudioBanner.h"
#include "tavrel/editor/StudioMenu.h"
#include "tavrel/editor/UserMenu.h"
#include "tavrel/editor/VormelHeadsets.h"
#include "tavrel/onboarding/OnboardingManager.h"
#include "tavrel/onboarding/TutorialManager.h"
#include "tavrel/plugin/EditorSize.h"
#include "tavrel/plugin/ProcessorMeterSource.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/PageControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QuivaraAudioProcessor;

class PoldraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public UserInfo::Listener,
                                   public kestrane::OnboardingListener,
                                   public kestrane::ApiHelper::StatusCheckListener,
                                   public PersistenceManager::Listener,
                                   public PageControl::Listener,
                                   public juce::Timer
{
public:
    explicit PoldraAudioProcessorEditor (QuivaraAudioProcessor& processor);
    /** The size is normally the primary display's; tests and tools may give one. */
    PoldraAudioProcessorEditor (QuivaraAudioProcessor& processor, const EditorSize& size);
    ~PoldraAudioProcessorEditor() override;

    // Showing and hiding the controls (the studio menu) and the studio picture; never both hidden.
    void toggleControls();
    void toggleStudio();
    void layoutToggleButtons();

    /** Shows everything and opens the onboarding at an empty e-mail page. */
    void startOnboarding();
    void startTutorial();

    // The status and profile flow.
    void startStatusCheck();
    void applyUserStatus();
    void resumeCurrentUser();
    void applyZantomiState (bool on);
    void showUpdateNotice (const UserStatusFlags& flags, const UserRecord& record);
    void tutorialFinished();
    void showOfflineBypassLayer (bool flag);

    // UserInfo::Listener
    void userSelected (int index) override;
    void newImageRequested (int index) override;
    void updateProfileRequested (int index) override;
    void updateSoftwareRequested (int index) override;
    void layoutRows (int, bool) override {}

    // kestrane::OnboardingListener (message thread)
    void onboardingFinished (const juce::String& userId, bool loggedIn, bool existingUser) override;

    // kestrane::ApiHelper::StatusCheckListener (the service worker)
    void statusCheckFinished() override;
    void headphoneCatalogueUpdated() override;
    void presetLibraryDownloaded() override;
    void presetLibraryDownloadStarting() override;
    void presetLibraryDownloadFailed() override;

    // PersistenceManager::Listener (whichever thread saved the store, inside its lock)
    void settingsSaved (bool fileCreatable) override;

    // PageControl::Listener: the On/Off switch
    void pageChanged (PageControl&, int) override {}
    void switchChanged (PageControl& control, int index) override;

    void timerCallback() override;

    static constexpr int width = 1000;
    static constexpr int pendingTaskIntervalMs = 500;
    /** How often the timer looks for the outcome of an HRTF load while one is due (usually a few
        milliseconds away; a file that stalls the reader takes its whole CPU time). */
    static constexpr int hrtfPollIntervalMs = 40;

private:
    /** The e-mail page's own update notice: a second notice layer the page shows over itself. */
    struct EmailPageNotice : SoftwareUpdateNotice
    {
        explicit EmailPageNotice (int totalHeight);
        juce::Component& getNoticeComponent() override { return layer; }
        void showNotice (const juce::String& message, const juce::String& type, const juce::String& notes) override;
        juce::String getNoticeType() const override { return layer.type; }

        UpdatesInfoLayer layer;
    };

    /** Asks the engine's loader thread for user index's HRTF (it reads the file there and has the reader
        program parse it, within the reader's CPU time); pending until the outcome arrives, which
        hrtfLoadFinished then acts on. */
    enum class HrtfOutcome { loaded, failed, pending };
    HrtfOutcome loadUserHrtf (int index);
    /** The outcome of the window's HRTF request, on the message thread (the editor's timer). */
    void hrtfLoadFinished();
    /** Minimum phase and the intensity slider follow what the loaded HRTF holds. */
    void applyHrtfCapabilities();
    void statusCheckResult();
    void checkMissingComponents();
    void showProfileNotFound();
    /** Posts to the message thread: the linear-phase preset tiles offered exactly when the library is loaded. */
    void showPresetLibraryState();
    /** Has the editor's timer handle a task just reported, from any thread (see the source). */
    void wakeForPendingTasks();
    void showStudioAndControls();
    void removeCurrentUser();
    void doNotRemind();
    bool noticeDue (const UserStatusFlags& flags, const UserRecord& record) const;
    void selectTab (int index);
    void installHandlers();
    void showFirstDisplay();
    void createAttachments();
    void setWaitCursor (bool wait);

    struct CurrentUser
    {
        int index = 0;
        UserRecord record;
        UserStatusFlags flags;
        bool exists = false;
    };
    CurrentUser readCurrentUser() const;
    /** Opens the download page for the user's forced profile download and remembers that it was opened. */
    void openForcedDownloadPage (const CurrentUser& user);

    PersistenceManager& store() const;
    kestrane::ApiHelper& service() const;
    AssetAccess& assetAccess() const;
    juce::AudioProcessorValueTreeState& parameters() const;

    // Members in construction order; the destructor goes the other way.
    /** Made on the message thread with the window; the calls that other threads post carry copies of it. */
    const juce::Component::SafePointer<PoldraAudioProcessorEditor> self { this };
    QuivaraAudioProcessor* processor = nullptr;
    const bool isAAX;

public:
    bool startupWaiting = false;

private:
    GrayButtonLookAndFeel grayLookAndFeel;
    AssetAccessLookup assets;
    ProcessorMeterSource meterSource;

public:
    const EditorSize size;
    const int displayHeight, studioHeight, totalHeight;
    const bool isCompact;

    juce::TextButton hideControlsButton { "Hide Controls" };
    bool controlsShown = true;
    juce::TextButton hideStudioButton { "Hide Studio" };
    bool studioShown = true;
    bool onboardingResumed = false;
    std::atomic<bool> componentsMissing { false };
    bool skipNextSelectionCheck = false;
    std::atomic<bool> statusResultPending { false };
    std::atomic<bool> componentsCheckPending { false };
    bool profileNotFoundPending = false;
    /** The window's HRTF request (the engine's request number) and its user, while its outcome is due. */
    bool hrtfRequestPending = false;
    unsigned hrtfRequest = 0;
    int hrtfRequestIndex = -1;
    /** applyUserStatus stopped for that outcome and is run again when it arrives, with the outcome at hand. */
    bool statusWaitsForHrtf = false;
    std::optional<bool> hrtfAnswer;
    int hrtfAnswerIndex = -1;
    /** The profile-not-found screen is up (until "Begin", "Return" or a profile that loads). */
    bool profileNotFoundShown = false;
    bool userRequestedCheck = false;
    bool tutorialAfterLogin = false;

    PageControl zantomiSwitch;
    DisabledZantomiLayer zantomiLayer;
    bool zantomiEnabled = true;

private:
    EmailPageNotice emailPageNotice;

public:
    OnboardingManager onboarding;
    int lastSelectedUser = -1;
    juce::String lastSelectedUserId;
    VormelHeadsets headsets;
    UpdatesInfoLayer updateNotice;
    HeadsetMenu headsetMenu;
    HeadsetUpdateMessage headsetNotice;
    UserMenu userMenu;
    StudioBackground studioBackground;
    StudioBanner banner;
    StudioMenu studioMenu;
    DisabledStateLayer waitLayer;
    MissingComponentsLayer missingComponentsLayer;
    OfflineBypassLayer offlineLayer;

    int toggleRowY = 0;

private:
    std::vector<std::unique_ptr<ComponentAttachment>> attachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::unique_ptr<ComponentAttachment> headphoneModelAttachment;
    juce::TooltipWindow tooltipWindow { nullptr, 700 };

public:
    TutorialManager tutorial;

    /** The wait cursor as last set by the status flow (the framework's cursor is not readable in tests). */
    bool waitCursorShown = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PoldraAudioProcessorEditor)
};
