/*
 * Owns the four onboarding pages and moves the user between them. A page reports where it wants to
 * go, the request is posted to the message queue, and handlePageRequest then carries it out,
 * depending on which page sent it. Pages are configured before they are shown, since becoming
 * visible is what makes them prepare themselves. The manager also removes records of users who
 * back out and tells the listener about an onboarding that ended early; a successful one is
 * reported by the download page.
 */
#include "tavrel/onboarding/OnboardingManager.h"

OnboardingManager::OnboardingManager (const tavrel::widgets::AssetLookup& assets, int totalHeight,
                                      PersistenceManager& s)
    : emailPage (assets, totalHeight, s),
      pinPage (assets, totalHeight, s),
      qrPage (assets, totalHeight, s),
      downloadPage (assets, totalHeight, s),
      store (&s)
{
    setSize (1000, totalHeight);
    installCallback (emailPage, Sender::email);
    installCallback (pinPage, Sender::pin);
    installCallback (qrPage, Sender::qr);
    installCallback (downloadPage, Sender::download);
}

OnboardingManager::~OnboardingManager()
{
    setOnboardingListener (nullptr);
}

void OnboardingManager::installCallback (GradientBackgroundComponent& page, Sender sender)
{
    // A page never switches page inside its own handler: the request is posted, and dropped when the
    // manager is gone by the time it runs.
    page.pageCallback = [safe = juce::Component::SafePointer<OnboardingManager> (this), sender] (
                            const juce::String& userId, View view, const juce::MemoryBlock&, bool userFlag)
    {
        // The posted lambda needs its own copy of userId, since the reference it comes from may be
        // gone when the message runs.
        juce::MessageManager::callAsync ([safe, sender, userId, view, userFlag]
        {
            if (safe != nullptr)
                safe->handlePageRequest (sender, userId, view, userFlag);
        });
    };
}

// The download page has its own listener pointer, so both must change together; passing null
// clears both. The listener is not owned.
void OnboardingManager::setOnboardingListener (kestrane::OnboardingListener* newListener)
{
    listener = newListener;
    downloadPage.listener = newListener;
}

void OnboardingManager::setUpdateNotice (SoftwareUpdateNotice* notice)
{
    emailPage.setUpdateNotice (notice);
}

// Returns an empty string when the stored index does not fit the list, for example with no users.
// Callers take that as a sign to do nothing.
juce::String OnboardingManager::currentUserId() const
{
    const auto ids = store->getUserIds();
    const int index = store->getCurrentUserIndex();
    return juce::isPositiveAndBelow (index, ids.size()) ? ids[index] : juce::String();
}

// Making the page visible triggers its visibilityChanged, and with it preparePage, so ids and
// flags must be set before this call.
void OnboardingManager::show (juce::Component& page)
{
    addAndMakeVisible (page);
    setVisible (true);
}

void OnboardingManager::showBlankEmailPage()
{
    emailPage.setUserId ({});
    show (emailPage);
}

// Sends the current user back to the start with the address filled in. The id is read before the
// record goes, because the current user may be another one afterwards. The record goes before the
// page is shown: the page looks for an empty store while preparing, and would refuse an address
// still stored.
void OnboardingManager::showEmailPage()
{
    const auto id = currentUserId();
    if (id.isEmpty())
        return;
    emailPage.setUserId (id);
    store->removeUserRecord (id);
    show (emailPage);
}

void OnboardingManager::showScanQrPage()
{
    const auto id = currentUserId();
    if (id.isEmpty())
        return;
    qrPage.setUserId (id);
    qrPage.existingUser = false;
    show (qrPage);
}

// Opens the download page for a user by position in the store; an index outside the list does
// nothing. The flags have to be set in the same run as setUserId, which has already started the
// pull, because the page reads them when it is shown and when the reply is handled.
void OnboardingManager::showDownloadPage (int index, bool updatingProfile)
{
    const auto ids = store->getUserIds();
    if (! juce::isPositiveAndBelow (index, ids.size()))
        return;
    downloadPage.setUserId (ids[index]);
    downloadPage.existingUser = true;
    downloadPage.updatingProfile = updatingProfile;
    show (downloadPage);
}

void OnboardingManager::showNewImagePage()
{
    const auto id = currentUserId();
    if (id.isEmpty())
        return;
    pinPage.setUserId (id);
    // Must be set before the page is shown: preparePage then requests a PIN by itself.
    pinPage.newImageRequest = true;
    show (pinPage);
}

// Hides everything and, if asked, reports an onboarding that was not completed. Hiding each page
// also ensures that it prepares itself again when next shown.
void OnboardingManager::closeOnboarding (const juce::String& userId, bool notify)
{
    for (auto* page : std::initializer_list<juce::Component*> { &emailPage, &pinPage, &qrPage, &downloadPage })
        page->setVisible (false);
    if (notify && listener != nullptr)
        listener->onboardingFinished (userId, false, false);
    setVisible (false);
}

void OnboardingManager::replacePage (juce::Component& from, juce::Component& to)
{
    removeChildComponent (&from);
    // Removing a child does not clear its own visible flag in JUCE. Without this line the page
    // would still count as visible, and adding it again would not trigger preparePage.
    from.setVisible (false);
    addAndMakeVisible (to);
}

// Carries out a page's request. The meaning of userFlag depends on sender and view, so check both
// ends before changing either. Combinations not listed are ignored.
void OnboardingManager::handlePageRequest (Sender sender, const juce::String& userId, View view, bool userFlag)
{
    const auto backToEmailPage = [&] (juce::Component& from)
    {
        // The record goes before the email page is shown, for the same reasons as in
        // showEmailPage.
        store->removeUserRecord (userId);
        emailPage.setUserId (userId);
        replacePage (from, emailPage);
    };

    switch (sender)
    {
        case Sender::email:
            if (view == View::finished)
                closeOnboarding (userId, true);
            else if (view == View::pinPage)
            {
                pinPage.setUserId (userId);
                pinPage.newImageRequest = userFlag;
                replacePage (emailPage, pinPage);
            }
            break;

        case Sender::pin:
            if (view == View::finished)
            {
                // From the PIN and QR pages, true keeps the record on closing and false deletes
                // it.
                if (! userFlag)
                    store->removeUserRecord (userId);
                closeOnboarding (userId, true);
            }
            else if (view == View::emailPage)
                backToEmailPage (pinPage);
            else if (view == View::downloadPageFromPin)
            {
                downloadPage.setUserId (userId);
                downloadPage.existingUser = userFlag;
                // Coming from a login, the profile already existed, so the page ends with the
                // welcome-back text; after the QR page it uses the ready text instead.
                downloadPage.welcomeBack = true;
                downloadPage.updatingProfile = false;
                replacePage (pinPage, downloadPage);
            }
            else if (view == View::qrPage)
            {
                qrPage.setUserId (userId);
                qrPage.existingUser = userFlag;
                replacePage (pinPage, qrPage);
            }
            break;

        case Sender::qr:
            if (view == View::finished)
            {
                if (! userFlag)
                    store->removeUserRecord (userId);
                closeOnboarding (userId, true);
            }
            else if (view == View::emailPage)
                backToEmailPage (qrPage);
            else if (view == View::downloadPageFromQr)
            {
                downloadPage.setUserId (userId);
                downloadPage.existingUser = userFlag;
                downloadPage.welcomeBack = false;
                downloadPage.updatingProfile = false;
                replacePage (qrPage, downloadPage);
            }
            break;

        case Sender::download:
            if (view == View::finished)
            {
                // Here the flag works the other way round: true means the download was given up,
                // so the record is deleted and the listener is told. With false the page has
                // already made any report itself, and a second one would contradict it.
                if (userFlag)
                    store->removeUserRecord (userId);
                closeOnboarding (userId, userFlag);
            }
            else if (view == View::emailPage)
                backToEmailPage (downloadPage);
            else if (view == View::qrPage)
            {
                qrPage.setUserId (userId);
                qrPage.existingUser = userFlag;
                replacePage (downloadPage, qrPage);
            }
            break;
    }
}
