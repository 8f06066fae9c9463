/*
 * Draws and runs the user menu: a drop-down panel that holds a scrolling accordion with one row
 * per stored user. A click on a row reaches the editor first and then the accordion, which either
 * folds or unfolds the selected row or selects another user. Selection passes through
 * setNormalisedValue as index / 127: it stores the current user, lays out the rows, notifies the
 * parameter side and finally calls the editor. The rows hold copies of the store's records, so a
 * change in the store shows only after rebuildUserRows. A busy flag, passed from the menu to the
 * accordion and its rows, blocks clicks and dims the rows.
 */
#include "tavrel/editor/UserMenu.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceProtocol.h"
#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/LinkOpener.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Image normal and under the mouse at full opacity, pressed at 0.65. */
void setButtonImage (juce::ImageButton& button, const juce::Image& image)
{
    button.setImages (false, true, true, image, 1.0f, juce::Colours::transparentBlack, image, 1.0f,
                      juce::Colours::transparentBlack, image, 0.65f, juce::Colours::transparentBlack);
}

// Scales the path into the area with its proportions kept, then optionally turns it by half a
// circle. The callers that turn a chevron pass the centre of the area as pivot, so it flips in
// place: the area 240.5, 10, 6 x 6 has its centre at 243.5, 13.
void fillFitted (juce::Graphics& g, const juce::Path& path, juce::Rectangle<float> area, bool turned,
                 juce::Point<float> pivot)
{
    // An empty path has no extent from which a scale could be worked out.
    if (path.isEmpty())
        return;
    auto transform = path.getTransformToScaleToFit (area, true);
    if (turned)
        transform = transform.rotated (juce::MathConstants<float>::pi, pivot.x, pivot.y);
    g.fillPath (path, transform);
}
} // namespace

// Returns the part before the first '@': "mixer@studio" gives "mixer". A name without '@', or one
// that starts with it, gives an empty string.
juce::String userDisplayName (const juce::String& profileName)
{
    const int at = profileName.indexOfChar ('@');
    return at < 0 ? juce::String() : profileName.substring (0, at);
}

//==============================================================================
const juce::String UserInfo::imageTooltip { "Trying a new image may improve the quality of your profile, however you "
                                            "have a limit to the number of images you can try." };

UserInfo::UserInfo (const tavrel::widgets::AssetLookup& assets, int userIndex)
    : index (userIndex), profileIdIcon (assets.getImage (profileIdIconId)), chevron (assets.getPath (chevronId))
{
    // A row starts folded. JUCE clips children to their parent's bounds, so the detail controls
    // come into view when placeRows gives the row its expanded height.
    setSize (width, headerHeight);

    newImageButton.setLookAndFeel (&lightGrayLookAndFeel);
    newImageButton.setBounds (19, 107, 93, 23);
    newImageButton.setTooltip (imageTooltip);
    // The index is copied into the inner call, so the call needs nothing from the row, which a
    // listener may delete while it runs.
    newImageButton.onClick = [this] { tellListeners ([i = index] (Listener& l) { l.newImageRequested (i); }); };
    addAndMakeVisible (newImageButton);

    updateProfileButton.setLookAndFeel (&yellowLookAndFeel);
    // Same bounds as newImageButton: refreshStatusDisplay keeps just one of the two attached at a
    // time. This button and the software one are not added here, since the record decides whether
    // they appear.
    updateProfileButton.setBounds (19, 107, 93, 23);
    updateProfileButton.onClick = [this] { tellListeners ([i = index] (Listener& l) { l.updateProfileRequested (i); }); };

    updateSoftwareButton.setLookAndFeel (&yellowLookAndFeel);
    updateSoftwareButton.setBounds (135, 107, 93, 23);
    updateSoftwareButton.onClick = [this] { tellListeners ([i = index] (Listener& l) { l.updateSoftwareRequested (i); }); };

    setButtonImage (profileIdButton, profileIdIcon);
    profileIdButton.setBounds (133, 39, 11, 16);
    profileIdButton.onClick = [this] {
        showProfileId = ! showProfileId;
        refreshStatusDisplay();
        repaint();
    };
    addAndMakeVisible (profileIdButton);

    profileIdLine.setTopLeftPosition (19, 130);
    addAndMakeVisible (profileIdLine);

    imagesRemaining.setFont (makeArialFont (10.0f));
    imagesRemaining.setColour (juce::Label::textColourId, juce::Colours::white);
    imagesRemaining.setBounds (135, 70, 100, 10);
    imagesRemaining.setTooltip (imageTooltip);
    addAndMakeVisible (imagesRemaining);
}

UserInfo::~UserInfo()
{
    // The look-and-feel objects belong to this row, and JUCE expects no component to refer to one
    // when it is destroyed.
    for (auto* button : { &newImageButton, &updateProfileButton, &updateSoftwareButton })
        button->setLookAndFeel (nullptr);
    listeners.clear();
    scrollBar = nullptr;
}

void UserInfo::addListener (Listener* listener)
{
    // Null and repeated listeners are ignored, so a listener hears each event once. The order of
    // adding is the order of calling.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void UserInfo::clearListeners() { listeners.clear(); }

// Calls the listeners in order while allowing a callback to change the list or delete this row.
template <typename Call>
void UserInfo::tellListeners (Call call)
{
    // A listener may rebuild the rows, deleting this one: stop as soon as it is gone.
    const juce::Component::SafePointer<UserInfo> alive (this);
    // The loop runs over a copy, because a callback that changes the member list would invalidate
    // its iterators.
    const auto toCall = listeners;
    for (auto* listener : toCall)
    {
        if (alive == nullptr)
            return;
        // A listener removed by an earlier callback in this round is still in the copy, so the
        // live list is checked before each call.
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            call (*listener);
    }
}

// Brings the buttons and the profile line into step with the record. It can disable newImageButton
// but never enables a button, so a caller that wants buttons enabled must do that first, as
// makeBusy does.
void UserInfo::refreshStatusDisplay()
{
    const auto& r = record;
    if (r.software_update_status_code == 200 && r.software_update_return_code == 1)
        addAndMakeVisible (updateSoftwareButton);
    else
        removeChildComponent (&updateSoftwareButton);

    // The yellow update button replaces the new-image button in two cases: an update status of 200
    // with a return code other than 4, or no image id while exactly one profile has been
    // requested. A set force_download overrides both and keeps the new-image button.
    const bool profileUpdate = (r.orvante_update_status_code == 200 && r.orvante_update_return_code != 4)
                            || (r.img_id.isEmpty() && r.hrtf_requested == 1);
    if (profileUpdate && ! r.force_download)
    {
        removeChildComponent (&newImageButton);
        addAndMakeVisible (updateProfileButton);
    }
    else
    {
        removeChildComponent (&updateProfileButton);
        addAndMakeVisible (newImageButton);
    }

    if (r.hrtf_allowed == r.hrtf_requested)
        newImageButton.setEnabled (false); // no images left

    if (! showProfileId)
        profileIdLine.setMessage ({}, {}, {});
    else if (r.hrtf_id.isNotEmpty())
        profileIdLine.setMessage ("Profile ID: ", r.hrtf_id, {});
    else
        profileIdLine.setMessage ("No Profile", {}, {});
}

// Chooses the header colour from selection and mouse state. Being busy halves the resulting alpha:
// a selected row drawn as pressed goes from 0.5 to 0.25, an idle one from 1.0 to 0.5.
juce::Colour UserInfo::getHeaderColour() const
{
    juce::Colour colour (idleHeader);
    float alpha = 1.0f;
    switch (mouseState)
    {
        case overHeader:
            colour = juce::Colour (blue);
            alpha = isSelected ? 1.0f : 0.5f;
            break;
        case pressed:
            colour = isSelected ? juce::Colour (blue) : juce::Colours::black;
            alpha = isSelected ? 0.5f : 1.0f;
            break;
        default:
            colour = isSelected ? juce::Colour (blue) : juce::Colour (idleHeader);
            break;
    }
    return colour.withAlpha (isBusy ? alpha * 0.5f : alpha);
}

// Works out the images left from the allowance and the number at the end of the image id. With 5
// allowed, an id ending in "_3" gives "2 out of 5", and an empty id gives "5 out of 5". Without a
// positive allowance the text is "-".
juce::String UserInfo::imageQuotaText (const UserRecord& r)
{
    if (r.hrtf_allowed <= 0)
        return "-";

    int used = 0;
    if (r.img_id.isNotEmpty())
    {
        // The count is whatever follows the last underscore; anything but a plain number of sane size
        // means the quota is unknown, not zero.
        const auto count = r.img_id.fromLastOccurrenceOf ("_", false, false);
        // Nine digits at most keep the value within an int, as 999999999 still fits.
        if (count.isEmpty() || count.length() > 9 || ! count.containsOnly ("0123456789"))
            return "-";
        used = count.getIntValue();
    }
    // A count above the allowance shows as 0 left, not as a negative number: 7 used of 5 gives "0
    // out of 5".
    const int left = juce::jmax (0, r.hrtf_allowed - used);
    return juce::String (left) + " out of " + juce::String (r.hrtf_allowed);
}

void UserInfo::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const float textAlpha = isBusy ? 0.5f : 1.0f;

    g.setColour (getHeaderColour());
    g.fillRect (0, 0, w, headerHeight);

    if (! isBusy && mouseState != elsewhere)
    {
        g.setColour (isSelected ? juce::Colours::white : juce::Colour (outlineGrey));
        // The outline stops 5 pixels short when the scroll bar shows, which is the bar's thickness
        // set by the accordion, so its right edge is not hidden beneath the bar.
        const bool barShown = scrollBar != nullptr && scrollBar->isVisible();
        g.drawRect (0, 0, barShown ? w - 5 : w, headerHeight, 1);
    }

    // Both flags are needed: a selected row can be folded, and then only its header is drawn and
    // the chevron stays unturned.
    const bool open = isSelected && isExpanded;
    if (open)
    {
        g.setColour (juce::Colours::black.withAlpha (textAlpha));
        g.fillRect (0, headerHeight, w, detailHeight);
        g.setColour (juce::Colours::white.withAlpha (textAlpha));
        g.setFont (makeArialFont (12.0f));
        g.drawText (imageQuotaText (record), 135, 82, 100, 12, juce::Justification::centredLeft, true);
    }

    g.setColour (juce::Colours::white.withAlpha (textAlpha));
    g.setFont (makeArialFont (14.0f));
    g.drawText (record.profileName, 19, 5, 180, 16, juce::Justification::centredLeft, true);

    fillFitted (g, chevron, { 240.5f, 10.0f, 6.0f, 6.0f }, open, { 243.5f, 13.0f });
}

void UserInfo::setMouseState (int state)
{
    // Mouse moves arrive often, so the row repaints only when the state really changes.
    if (state != mouseState)
    {
        mouseState = state;
        repaint();
    }
}

bool UserInfo::inHeader (const juce::MouseEvent& e) const
{
    // Only a release over the header itself counts; one dragged off the row does not.
    return e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y <= headerHeight;
}

void UserInfo::mouseMove (const juce::MouseEvent& e)
{
    // While the row is busy the state stays frozen. The limit is the same as y <= headerHeight in
    // inHeader, so the highlight and the clickable area agree.
    if (! isBusy)
        setMouseState (e.y < headerHeight + 1 ? overHeader : elsewhere);
}

void UserInfo::mouseEnter (const juce::MouseEvent& e) { mouseMove (e); }

void UserInfo::mouseExit (const juce::MouseEvent&)
{
    if (! isBusy)
        setMouseState (elsewhere);
}

void UserInfo::mouseDown (const juce::MouseEvent& e)
{
    if (! isBusy && e.y <= headerHeight)
        setMouseState (pressed);
}

// Acts on release. A selected row asks for a new layout and passes its present expanded state,
// which layoutRows inverts; another row asks to be selected.
void UserInfo::mouseUp (const juce::MouseEvent& e)
{
    if (isBusy || ! inHeader (e))
        return;
    if (isSelected)
        tellListeners ([i = index, expanded = isExpanded] (Listener& l) { l.layoutRows (i, expanded); });
    else
        tellListeners ([i = index] (Listener& l) { l.userSelected (i); });
}

//==============================================================================
UserInfoAccordion::UserInfoAccordion (const tavrel::widgets::AssetLookup& a, PersistenceManager& s,
                                      UserInfo::Listener& e)
    : assets (a), store (s), editor (e)
{
    setSize (UserInfo::width, 0);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (5);
    viewport.getVerticalScrollBar().setLookAndFeel (&scrollBarLookAndFeel);
    // The accordion owns the viewport and is also the component it shows. The false tells the
    // viewport not to delete its content, which would otherwise destroy the accordion from within
    // its own member.
    viewport.setViewedComponent (this, false);
    viewport.setBounds (0, 100, UserInfo::width, 230);
}

UserInfoAccordion::~UserInfoAccordion()
{
    // Rows go first, as they hold a pointer to the viewport's scroll bar. The viewport then lets
    // go of this component before either is destroyed.
    removeRows();
    viewport.getVerticalScrollBar().setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

void UserInfoAccordion::removeRows()
{
    for (auto& row : rows)
    {
        removeChildComponent (row.get());
        // Emptying the listener list before the rows are destroyed makes a tellListeners loop
        // still running on one of them stop calling out.
        row->clearListeners();
        row->setScrollBar (nullptr);
    }
    rows.clear();
}

// Removes later users who are not first-time users and have no image id. The scan starts at 1, so
// the user at position 0 always stays.
void UserInfoAccordion::pruneUsersWithoutProfile()
{
    const juce::ScopedLock sl (store.getLock());
    // The index moves on only when a user is kept. If user 1 of 0 to 3 is removed, the former user
    // 2 is now at 1 and must be examined there.
    for (int i = 1; i < store.getNumUsers();)
    {
        UserRecord r;
        if (! store.readUserRecord (i, r))
            break;
        int first = -1;
        // The store removes the first user of that name: only when that is this one (never a user with a
        // profile who happens to share the name).
        if (! r.isFirstTimeUser && r.img_id.isEmpty() && store.findUser (r.profileName, first) && first == i)
        {
            store.removeUserRecord (r.profileName); // saves; the next user moves into position i
        }
        else
        {
            ++i;
        }
    }
}

// Rebuilds the rows from the store and selects the user who was at the given index, even if
// pruning moved that user. With an empty store it returns early and leaves the present rows alone.
void UserInfoAccordion::rebuildUserRows (int index)
{
    int selected = index;
    std::vector<UserRecord> records;
    {
        // Pruning, finding the user again and copying the records form one step under the lock, so
        // the indexes and the copies match. pruneUsersWithoutProfile takes the same lock again,
        // which a JUCE critical section allows on one thread. Rows are built and listeners called
        // after it is released.
        const juce::ScopedLock sl (store.getLock());
        if (store.getNumUsers() == 0)
            return;

        UserRecord current;
        const bool known = store.readUserRecord (index, current);
        if (store.getNumUsers() > 1)
            pruneUsersWithoutProfile();

        // Pruning moves later users up: find the user again by name. One who was pruned gives way to
        // the first user, who is never pruned.
        if (known && ! store.findUser (current.profileName, selected))
            selected = 0;

        records.resize ((size_t) store.getNumUsers());
        for (size_t i = 0; i < records.size(); ++i)
            store.readUserRecord ((int) i, records[i]);
    }

    removeRows();
    const int n = (int) records.size();
    // Leaves room for one open detail area, since at most one row is expanded at a time.
    setSize (UserInfo::width, n * UserInfo::spacing + UserInfo::detailHeight);
    for (int i = 0; i < n; ++i)
    {
        auto row = std::make_unique<UserInfo> (assets, i);
        row->addListener (&editor); // the editor hears a row before the accordion does
        row->addListener (this);
        row->setScrollBar (&viewport.getVerticalScrollBar());
        row->record = records[(size_t) i];
        makeBusy (*row, rowsBusy); // a row made during a status check waits for it like the others
        addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    // Goes through the normal selection path, so the store, the layout, the listeners and the
    // editor all learn the possibly shifted index.
    setNormalisedValue ((float) selected / 127.0f, true);
}

// The flag is kept as well as applied, so that rebuildUserRows can give it to rows made later.
void UserInfoAccordion::setRowsBusy (bool busy)
{
    rowsBusy = busy;
    for (auto& row : rows)
        makeBusy (*row, busy);
}

void UserInfoAccordion::makeBusy (UserInfo& row, bool busy)
{
    row.isBusy = busy;
    // Enabling comes before refreshStatusDisplay, which then disables newImageButton again if the
    // images are used up. In the other order, the end of a busy period would enable it regardless
    // of the quota.
    for (auto* button : { &row.newImageButton, &row.updateProfileButton, &row.updateSoftwareButton })
        button->setEnabled (! busy);
    row.profileIdButton.setEnabled (! busy);
    row.refreshStatusDisplay();
    row.repaint();
}

// Stacks the rows and opens the given one, provided it is selected; -1 folds them all. With row 1
// open, rows 0 and 1 keep their plain positions, while row 2 starts at 2 * spacing + detailHeight.
void UserInfoAccordion::placeRows (int expandedRow)
{
    for (int i = 0; i < getNumRows(); ++i)
    {
        auto& row = *rows[(size_t) i];
        row.isExpanded = row.isSelected && i == expandedRow;
        // Rows move under a still mouse, so an old hover or press state could belong to the wrong
        // row. The repaint below covers this change.
        row.mouseState = UserInfo::elsewhere;
        row.setBounds (0, i * UserInfo::spacing + (expandedRow >= 0 && i > expandedRow ? UserInfo::detailHeight : 0),
                       UserInfo::width, row.isExpanded ? UserInfo::expandedHeight : UserInfo::headerHeight);
        row.repaint();
    }
}

// Selects the user encoded as index / 127: user 3 arrives as about 0.0236 and rounds back to 3. A
// value that matches no row is still stored and, if asked, sent to listeners, but the selection,
// store and editor are left untouched.
void UserInfoAccordion::setNormalisedValue (float x, bool notify)
{
    value = x;
    // Rounding undoes the small float error of the division. Values that are not finite, or too
    // large to be an index, become -1 before the conversion to int, where they would have no
    // meaningful result.
    const int k = std::isfinite (x) && std::abs (x) < 2.0f ? juce::roundToInt (x * 127.0f) : -1;
    const bool hasRow = k >= 0 && k < getNumRows();
    if (hasRow)
    {
        store.setCurrentUserIndex (k);
        for (int i = 0; i < getNumRows(); ++i)
            rows[(size_t) i]->isSelected = i == k;
        // The selected row opens: the accordion must have room for its detail area again, even after
        // the previous row was folded.
        setSize (UserInfo::width, getNumRows() * UserInfo::spacing + UserInfo::detailHeight);
        placeRows (k);
    }

    if (notify)
        notifyListeners (x);

    // Only now: the parameter (and with it the loaded HRTF) already names this user when the editor
    // reads the selection.
    if (hasRow)
        editor.userSelected (k);
}

void UserInfoAccordion::userSelected (int index) { setNormalisedValue ((float) index / 127.0f, true); }

// The flag is the row's state before the click, so true means fold: the height loses the detail
// area and no row is expanded. False opens the row at this index.
void UserInfoAccordion::layoutRows (int index, bool expanded)
{
    setSize (UserInfo::width, getNumRows() * UserInfo::spacing + (expanded ? 0 : UserInfo::detailHeight));
    placeRows (expanded ? -1 : index);
}

//==============================================================================
UserMenu::UserMenu (const tavrel::widgets::AssetLookup& assets, PersistenceManager& s, UserInfo::Listener& editor)
    : makerLogo (assets.getImage (makerLogoId)),
      partnerLogo (assets.getImage (partnerLogoId)),
      userIcon (assets.getPath (userIconId)),
      chevron (assets.getPath (chevronId)),
      store (s),
      accordion (assets, s, editor)
{
    setButtonImage (vormelLogoButton, makerLogo);
    vormelLogoButton.setSize (111, 20);
    vormelLogoButton.onClick = [] { tavrel::widgets::openSettingAddress (tavrel::Settings::current().makerUrl); };
    addChildComponent (vormelLogoButton);

    setButtonImage (sollaxLogoButton, partnerLogo);
    sollaxLogoButton.setSize (91, 20);
    sollaxLogoButton.onClick = [] { tavrel::widgets::openSettingAddress (tavrel::Settings::current().partnerUrl); };
    addChildComponent (sollaxLogoButton);

    for (auto* button : { &helpButton, &emailSupportButton, &playTutorialButton })
        button->setLookAndFeel (&blueLookAndFeel);
    helpButton.setSize (45, 24);
    helpButton.onClick = [] { tavrel::widgets::openSettingAddress (tavrel::Settings::current().helpUrl); };
    addChildComponent (helpButton);
    emailSupportButton.setSize (108, 24);
    // The ids come from the service: they are escaped into the address, and it opens only as https.
    emailSupportButton.onClick = [this] {
        tavrel::widgets::openOutsideAddress (kestrane::buildHelpUrl (userRecord.profileName, userRecord.hrtf_id));
    };
    addChildComponent (emailSupportButton);

    const auto updateFont = makeArialFont (9.0f);
    // Measured once in the same 9-point font that paint uses. The text ends at x = 255, so a width
    // of 80 would start it at 175.
    updateTextWidth = updateFont.getStringWidth ("UPDATE AVAILABLE");
    updateTextX = 255 - updateTextWidth;

    zantomiToggle.setLookAndFeel (&toggleLookAndFeel);
    // The button flips its own state before its listeners are called, so buttonClicked reads the
    // new state.
    zantomiToggle.setClickingTogglesState (true);
    zantomiToggle.setBounds (157, 67, 30, 23);
    zantomiToggle.addListener (this);
    addAndMakeVisible (zantomiToggle);

    for (auto* button : { &minusButton, &plusButton })
        button->setLookAndFeel (&plusMinusLookAndFeel);
    minusButton.setBounds (234, 67, 30, 23);
    plusButton.setBounds (197, 67, 30, 23);
    addChildComponent (minusButton);
    addChildComponent (plusButton);

    addChildComponent (accordion.viewport);

    playTutorialButton.setSize (82, 24);
    addChildComponent (playTutorialButton);

    setTopLeftPosition (menuX, 0);
    // Comes last because setOpen places the buttons from the sizes given above and hides what
    // belongs to the open menu.
    setOpen (false);
}

UserMenu::~UserMenu()
{
    // The listener and the look-and-feel objects are detached before the members they link are
    // destroyed.
    zantomiToggle.removeListener (this);
    for (auto* button : { &helpButton, &emailSupportButton, &playTutorialButton, &zantomiToggle, &minusButton, &plusButton })
        button->setLookAndFeel (nullptr);
}

juce::String UserMenu::versionNotice()
{
    return juce::String (kestrane::protocol::helpProductName) + " Version " + kestrane::protocol::productVersion;
}

// Sets the menu's height and places the lower controls relative to its bottom edge, so one layout
// serves both open heights. Calling it again with the same value simply repeats the layout.
void UserMenu::setOpen (bool open)
{
    isOpen = open;
    const int height = ! open ? closedHeight : studioVisible ? openHeight : openHeightWithoutStudio;
    setSize (menuWidth, height);

    for (juce::Component* child : std::initializer_list<juce::Component*> { &plusButton, &minusButton, &accordion.viewport,
                                                                            &vormelLogoButton, &sollaxLogoButton, &helpButton,
                                                                            &emailSupportButton, &playTutorialButton })
        child->setVisible (open);

    // The list starts at y = 100 and ends at height - 131, which is 14 pixels above the button row
    // at height - 117. The lower limit of 0 prevents a negative height when the menu is shorter
    // than 231.
    accordion.viewport.setBounds (0, 100, UserInfo::width, juce::jmax (0, height - 231));
    vormelLogoButton.setTopLeftPosition (19, height - 57);
    sollaxLogoButton.setTopLeftPosition (140, height - 57);
    helpButton.setTopLeftPosition (14, height - 117);
    // The offsets leave 5 pixels between buttons: help spans 14 to 59, email support 64 to 172,
    // and the tutorial button starts at 177. A changed width moves the buttons to its right.
    emailSupportButton.setTopLeftPosition (helpButton.getWidth() + 19, height - 117);
    playTutorialButton.setTopLeftPosition (helpButton.getWidth() + emailSupportButton.getWidth() + 24, height - 117);
    repaint();
}

void UserMenu::setBusy (bool isBusy)
{
    busy = isBusy;
    plusButton.setEnabled (! busy);
    minusButton.setEnabled (! busy);
    accordion.setRowsBusy (busy);
}

// Takes over what paint needs for the closed strip: the short name, its width and the update mark.
// The name is measured in the 16-point font used for drawing, and both must change together or the
// alignment breaks.
void UserMenu::setCurrentUser (const UserRecord& user, bool updateDot, bool hideName)
{
    displayName = userDisplayName (user.profileName);
    nameWidth = makeArialFont (16.0f).getStringWidth (displayName);
    updateDotFlag = updateDot;
    plusButton.setEnabled (! busy);
    minusButton.setEnabled (! busy);
    nameHidden = hideName;
    repaint();
}

void UserMenu::buttonClicked (juce::Button* button)
{
    // Turning the toggle off closes an open menu. In a closed menu, clicking it changes only the
    // toggle itself.
    if (button == &zantomiToggle && isOpen)
        setOpen (zantomiToggle.getToggleState());
}

void UserMenu::mouseDown (const juce::MouseEvent& e)
{
    // Only the top strip, which stays visible when the menu is closed, opens and closes it; clicks
    // further down are ignored.
    if (e.y <= closedHeight)
        setOpen (! isOpen);
}

void UserMenu::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    const auto white = juce::Colours::white;

    if (isOpen)
    {
        g.fillAll (juce::Colour (26, 26, 26).withAlpha (0.8f));
        g.setColour (juce::Colours::black.withAlpha (0.4f));
        g.fillRect (0, height - 75, width, 75);
        g.setColour (white);
        g.setFont (makeArialFont (14.0f));
        g.drawText ("Zantomi Profile", 19, 70, 120, 17, juce::Justification::centredLeft, true);
        g.setColour (juce::Colour (blue));
        g.fillRect (0, 74, 15, 10);
        g.fillRect (14, height - 80, 253, 2);
        g.setColour (white);
        g.setFont (makeArialFont (9.0f));
        g.drawText (versionNotice(), 19, height - 26, 150, 10, juce::Justification::centredLeft, true);
    }

    const int x0 = width;
    // Right-aligns the name so that it ends 49 pixels from the right edge, leaving room for the
    // icon and chevron. At a width of 267, a 60-pixel name starts at 158. A name too long for that
    // starts at 19 and is shortened by drawText.
    const int nameX = x0 - nameWidth - 49 >= 20 ? x0 - nameWidth - 49 : 19;
    // With a single user there is nobody to tell apart, so the name is left out and the update
    // notice takes its lower position.
    const bool severalUsers = store.getNumUsers() > 1;
    g.setColour (white);
    g.setFont (makeArialFont (16.0f));
    if (! nameHidden && severalUsers)
        g.drawText (displayName, nameX, 23, x0 - nameX - 49, 17, juce::Justification::centredLeft, true);

    fillFitted (g, userIcon, { (float) x0 - 39.0f, 24.0f, 13.0f, 15.0f }, false, {});
    fillFitted (g, chevron, { (float) x0 - 19.0f, 28.5f, 6.0f, 6.0f }, isOpen, { (float) x0 - 16.0f, 31.5f });

    if (updateDotFlag)
    {
        // Without a name the dot's x is always 259, because updateTextX plus the text width is 255
        // by construction.
        int textX = updateTextX - 1, dotX = updateTextWidth + updateTextX + 4, y = 48;
        if (! nameHidden && severalUsers)
        {
            // Beside a name the notice moves up and never further right than the name starts.
            textX = juce::jmin (updateTextX, nameX);
            dotX = updateTextWidth + textX + 5;
            y = 46;
        }
        g.setColour (juce::Colour (updateColour));
        g.setFont (makeArialFont (9.0f));
        g.drawText ("UPDATE AVAILABLE", textX, y, updateTextWidth, 9, juce::Justification::centredLeft, false);
        g.fillEllipse ((float) dotX, (float) y, 8.0f, 8.0f);
    }
}
