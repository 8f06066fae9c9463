// The user menu in the window's top-right corner: a header with the current user's name, the update dot,
// the room-simulation toggle and a chevron; opened, the stored users as an accordion of rows that expand
// to show each user's image quota, profile id and actions, with add/remove, help, support and tutorial
// buttons and the logo links. The accordion is the control bound to the parameter that selects the user
// whose HRTF the engine loads.
#pragma once

#include "tavrel/store/PersistenceManager.h"
#include "tavrel/widgets/AssetLookup.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/BarLookAndFeels.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The text of a profile name (an e-mail address) before its first at sign; empty when it has none. */
juce::String userDisplayName (const juce::String& profileName);

/** One stored user in the accordion: a 26-pixel header that selects or folds the row, and a detail area
    with the image quota, the profile id and the row's actions. */
class UserInfo : public juce::Component
{
public:
    /** What a row reports, each with the row's user index. The editor and the accordion implement it. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Release on the header of a row that is not selected. */
        virtual void userSelected (int index) = 0;
        virtual void newImageRequested (int index) = 0;
        virtual void updateProfileRequested (int index) = 0;
        virtual void updateSoftwareRequested (int index) = 0;
        /** Release on the header of the selected row, with the row's expanded state at that moment. */
        virtual void layoutRows (int index, bool expanded) { juce::ignoreUnused (index, expanded); }
    };

    enum MouseState
    {
        overHeader = 0,
        pressed = 1,
        elsewhere = 2
    };

    static constexpr int width = 267, headerHeight = 26, detailHeight = 124, expandedHeight = 150, spacing = 28;
    static constexpr int profileIdIconId = 154, chevronId = 147;
    static constexpr juce::uint32 blue = 0xff006fff, idleHeader = 0xff282828, outlineGrey = 0xff9a9a9b;

    UserInfo (const tavrel::widgets::AssetLookup& assets, int index);
    ~UserInfo() override;

    /** Listeners are called in the order they were added; the accordion adds the editor first. */
    void addListener (Listener* listener);
    void clearListeners();

    /** The viewport's vertical bar, whose visibility narrows the header outline (null: none). */
    void setScrollBar (juce::ScrollBar* bar) { scrollBar = bar; }

    /** Shows the buttons and the profile-id line that the record calls for. */
    void refreshStatusDisplay();

    juce::Colour getHeaderColour() const;

    /** "<left> out of <allowed>" from the record's allowance and the count after the last "_" of its
        image id; "-" when there is no allowance or the count is not a plain number. */
    static juce::String imageQuotaText (const UserRecord& record);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    const int index;
    UserRecord record;

private:
    juce::Image profileIdIcon;
    juce::Path chevron;
    LightGrayButtonLookAndFeel lightGrayLookAndFeel;
    YellowButtonLookAndFeel yellowLookAndFeel;

public:
    juce::TextButton newImageButton { "New Image" }, updateProfileButton { "Update Profile" },
        updateSoftwareButton { "Update Software" };
    juce::ImageButton profileIdButton { "HRTF_ID" };
    BoldTextEditor profileIdLine { 225, 14, 10, true, true, false };
    juce::Label imagesRemaining { "hrtfsRemaining", "Images Remaining" };

    bool isBusy = false, isSelected = false, isExpanded = false, showProfileId = false;
    int mouseState = elsewhere;

    static const juce::String imageTooltip;

private:
    template <typename Call>
    void tellListeners (Call call);
    void setMouseState (int state);
    bool inHeader (const juce::MouseEvent& e) const;

    std::vector<Listener*> listeners;
    juce::ScrollBar* scrollBar = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfo)
};

/** The rows of the stored users inside a viewport; selecting a row is this control's value (user index
    / 127), which the editor binds to the user-slot parameter. */
class UserInfoAccordion : public AttachedComponent, public UserInfo::Listener
{
public:
    /** editor: told of every row's reports and of each selection; must outlive the accordion. */
    UserInfoAccordion (const tavrel::widgets::AssetLookup& assets, PersistenceManager& store, UserInfo::Listener& editor);
    ~UserInfoAccordion() override;

    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }

    /** Prunes users without a profile (when more than one is stored), makes one row per stored user and
        selects the user who was at `index` before the pruning. */
    void rebuildUserRows (int index);
    void removeRows();
    /** Removes, after the first, every user who is not a first-time user and has no image id; saves. */
    void pruneUsersWithoutProfile();

    /** Rows ignore the mouse, draw dimmed and disable their buttons while busy; rows made later follow. */
    void setRowsBusy (bool busy);

    int getNumRows() const noexcept { return (int) rows.size(); }
    UserInfo* getRow (int i) const { return i >= 0 && i < getNumRows() ? rows[(size_t) i].get() : nullptr; }

    void userSelected (int index) override;
    void newImageRequested (int) override {}
    void updateProfileRequested (int) override {}
    void updateSoftwareRequested (int) override {}
    void layoutRows (int index, bool expanded) override;

private:
    const tavrel::widgets::AssetLookup& assets;
    WhiteScrollBarLookAndFeel scrollBarLookAndFeel { 0.0f };

public:
    juce::Viewport viewport;

private:
    void placeRows (int expandedRow);
    static void makeBusy (UserInfo& row, bool busy);

    std::vector<std::unique_ptr<UserInfo>> rows;
    float value = -1.0f;
    bool rowsBusy = false;
    PersistenceManager& store;
    UserInfo::Listener& editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoAccordion)
};

/** The menu itself. The editor installs the click handlers of the toggle, "+", "-" and "Play Tutorial". */
class UserMenu : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int menuX = 719, menuWidth = 281, closedHeight = 63, openHeight = 461, openHeightWithoutStudio = 422;
    static constexpr int makerLogoId = 106, partnerLogoId = 107, userIconId = 148, chevronId = 147;
    static constexpr juce::uint32 blue = 0xff006fff, updateColour = 0xffdca002;

    UserMenu (const tavrel::widgets::AssetLookup& assets, PersistenceManager& store, UserInfo::Listener& editor);
    ~UserMenu() override;

    /** Opens (461 high, 422 without the studio) or closes (63 high) and lays the children out. */
    void setOpen (bool open);
    /** While a status check runs: rows ignore the mouse and draw dimmed, every action is disabled. */
    void setBusy (bool busy);
    void setCurrentUser (const UserRecord& user, bool updateDot, bool hideName);

    /** The toggle: switching room simulation off closes the open menu. */
    void buttonClicked (juce::Button* button) override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    juce::Image makerLogo, partnerLogo;

public:
    juce::ImageButton vormelLogoButton { "VormelLogoButton" }, sollaxLogoButton { "SollaxLogoButton" };

private:
    juce::Path userIcon, chevron;

public:
    bool busy = false, isOpen = false, studioVisible = true, updateDotFlag = false, nameHidden = true;

private:
    LightGrayButtonWithLargerTextLookAndFeel plusMinusLookAndFeel;
    BlueButtonLookAndFeel blueLookAndFeel { 11.5f, 10.0f };
    juce::String displayName;

public:
    juce::TextButton helpButton { "Help" }, emailSupportButton { "Email Support" };
    /** The current user as the editor last gave it; "Email Support" sends its id and HRTF id. */
    UserRecord userRecord;

private:
    int nameWidth = 0, updateTextWidth = 0, updateTextX = 0;
    ZantomiButtonLookAndFeel toggleLookAndFeel;
    PersistenceManager& store;

public:
    juce::TextButton zantomiToggle, minusButton { "-" }, plusButton { "+" };
    UserInfoAccordion accordion;
    juce::TextButton playTutorialButton { "Play Tutorial" };

    /** The one-line notice at the foot of the open menu. */
    static juce::String versionNotice();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserMenu)
};
