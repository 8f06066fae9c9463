/*
 * Keeps the users and global settings as one value tree in memory and writes it, encrypted, to the
 * settings file. Construction loads the file, and createPersistenceManager then imports the older
 * settings if there is no user. Public operations on the tree take the re-entrant lock, so they
 * can call one another. Readers copy values out; changes edit the live tree and, apart from
 * setCurrentUserIndex, end in saveSettings, which tells the listeners whether the file was
 * written. Reply values pass through replyValue before they are stored, and stored texts and
 * integers are read through asText or asInt.
 */
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/StoreSettings.h"
#include "tavrel/store/WholeNumber.h"

#include "tavrel/platform/DataFolder.h"

#include <cmath>
#include <optional>

namespace
{
// The tree's property names; each is also the key read from a service reply where the two agree.
namespace id
{
// These names are part of the file's format: renaming one makes the value already saved under the
// old name read as absent.
const juce::Identifier preset ("preset"), profileName ("profileName"), localMachineId ("localMachineId"),
    timestamp ("timestamp"), isFirstTimeUser ("isFirstTimeUser"), lastSelectedPreset ("lastSelectedPreset"),
    hrtf_allowed ("hrtf_allowed"), hrtf_requested ("hrtf_requested"), pull_allowed ("pull_allowed"),
    pull_requested ("pull_requested"), hrtf_status_code ("hrtf_status_code"), hrtf_return_code ("hrtf_return_code"),
    hrtf_message ("hrtf_message"), hrtf_id ("hrtf_id"), hrtf_url ("hrtf_url"), img_id ("img_id"),
    orvante_id ("orvante_id"), software_update_message ("software_update_message"), release_notes ("release_notes"),
    download_url ("download_url"), latest_release_version ("latest_release_version"),
    software_update_status_code ("software_update_status_code"),
    software_update_return_code ("software_update_return_code"), softwareUpdateShown ("softwareUpdateShown"),
    softwareUpdateShownVersion ("softwareUpdateShownVersion"), orvante_update_message ("orvante_update_message"),
    orvante_update_status_code ("orvante_update_status_code"),
    orvante_update_return_code ("orvante_update_return_code"), hrtfUpdateShownID ("hrtfUpdateShownID"),
    qr_status_code ("qr_status_code"), qr_return_code ("qr_return_code"), exec_id ("exec_id"),
    current_version ("current_version"), force_download ("force_download"),
    isForceDownloadShown ("isForceDownloadShown"), headphonesMessageDismissed ("headphonesMessageDismissed"),
    id ("id"), name ("name"), url ("url"), generic_hrtf_update_status_code ("generic_hrtf_update_status_code"),
    generic_hrtf_update_return_code ("generic_hrtf_update_return_code"), hrtf_digest ("hrtf_digest");
} // namespace id

// Must equal the type that root is created with in the header, because the constructor discards a
// loaded tree of another type.
const juce::Identifier bankType ("bank");

// Reply keys that differ from the tree's names.
const juce::Identifier replyStatusCode ("status_code"), replyReturnCode ("return_code"), replyMessage ("message"),
    userHrtfInfo ("user_hrtf_info"), softwareUpdateInfo ("software_update_info"),
    orvanteUpdateInfo ("orvante_update_info"), genericHrtfUpdateCheck ("generic_hrtf_update_check"),
    osSpecificDownloadUrl ("os_specific_download_url"), windowsKey ("windows");

/** The kind a user property takes from a service reply. */
enum class ReplyKind
{
    text,    // a text; a number (an id the service sends as one) is kept as the number it is
    integer, // a whole number within the 32-bit range
    asSent   // any text or number
};

// A flag is not a number here, and neither is an infinity or NaN, which could not be read back as
// a usable value.
bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || (v.isDouble() && std::isfinite ((double) v));
}

/** A reply value as it is stored: numbers stay numbers and texts texts, and a missing key stores an empty
    value. A value not of the property's kind (a list, an object, a flag, a text where a number belongs)
    gives nothing: the stored value stays as it is, and nothing the tree's file cannot hold or read back
    (a list nested deeper than the store accepts) ever reaches the file. */
std::optional<juce::var> replyValue (const juce::var& object, const juce::Identifier& key, ReplyKind kind)
{
    const auto v = object.getProperty (key, {});
    // An empty var inside the optional differs from nullopt: the first overwrites the stored value
    // with nothing, the second leaves it alone. A JSON null is also void, so it clears the
    // property as a missing key does.
    if (v.isVoid())
        return juce::var();
    // A value that fails its case's test breaks out to the nullopt below.
    switch (kind)
    {
        case ReplyKind::text:    if (v.isString() || isNumber (v)) return v; break;
        case ReplyKind::integer: if (tavrel::store::wholeNumber (v)) return v; break;
        case ReplyKind::asSent:  if (v.isString() || isNumber (v)) return v; break;
    }
    return std::nullopt;
}

/** A stored property as text. The file is outside input: a number that is not finite (which no reply can
    store, and which the framework cannot write as text) reads as absent. */
juce::String asText (const juce::var& v)
{
    if (v.isDouble() && ! std::isfinite ((double) v))
        return {};
    return v.toString();
}

/** A stored integer property. The file is outside input: anything but a whole number within 32 bits
    (a fraction, a number out of range or not finite, a text) reads as absent, as in a reply. */
int asInt (const juce::var& v) { return tavrel::store::wholeNumber (v).value_or (0); }

/** A JSON object of a reply. (The framework's isObject is also true for a list.) */
bool isReplyObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

// Gives an invalid tree both when the file cannot be read or decrypted and when its bytes are not
// well formed, so callers need only isValid. The type of the tree is left for the caller to check.
juce::ValueTree readTreeFile (const juce::File& file)
{
    if (auto plain = tavrel::store::readDecryptedFile (file, tavrel::StoreSettings::maxStoreFileBytes))
        return tavrel::store::readValueTree (plain->getData(), plain->getSize());
    return {};
}
} // namespace

PersistenceManager::PersistenceManager (const juce::File& file) : settingsFile (file)
{
    tavrel::store::removeStaleTemporaryFiles (settingsFile, juce::RelativeTime::hours (1));

    // A file that is missing, does not decrypt here or does not hold a well-formed store leaves the
    // store empty; the file itself stays as it is until the next save.
    if (auto tree = readTreeFile (settingsFile); tree.isValid() && tree.hasType (bankType))
        root = tree;
}

PersistenceManager::~PersistenceManager() = default;

void PersistenceManager::addListener (Listener* listener)
{
    // The set holds a listener once however often it is added, so one removal is enough. It holds
    // plain pointers and owns nothing: a listener must be removed before it is destroyed.
    const juce::ScopedLock sl (lock);
    if (listener != nullptr)
        listeners.insert (listener);
}

void PersistenceManager::removeListener (Listener* listener)
{
    // Listeners are called with this lock held, so once a removal on another thread returns, no
    // settingsSaved call to that listener is still running.
    const juce::ScopedLock sl (lock);
    listeners.erase (listener);
}

bool PersistenceManager::saveSettings()
{
    // The lock is re-entrant: the operations that change the tree call this while already holding
    // it, and a listener may call back into the store on the same thread. Holding it through the
    // write keeps two saves from this store in order.
    const juce::ScopedLock sl (lock);

    juce::MemoryOutputStream out;
    // The tree is serialised to separate bytes, and those are encrypted in place, so root stays
    // readable whatever happens to the write.
    root.writeToStream (out);
    auto bytes = out.getMemoryBlock();
    makeDeviceCipher().encrypt (bytes);

    // Written beside the old file and renamed over it: a crash or a failed write keeps the users
    // already saved, and success is reported only when the new file is in place.
    const bool written = tavrel::store::writeFileAtomically (settingsFile, bytes.getData(), bytes.getSize());

    // A listener may leave (or make another leave) while it is called: call only those still registered.
    const auto snapshot = listeners;
    // Walking the copy keeps the loop valid when a listener changes the set; walking the set
    // itself could leave the iterator on an erased element.
    for (auto* l : snapshot)
        if (listeners.count (l) != 0)
            l->settingsSaved (written);
    return written;
}

int PersistenceManager::getNumUsers() const
{
    const juce::ScopedLock sl (lock);
    return root.getNumChildren();
}

int PersistenceManager::getCurrentUserIndex() const
{
    const juce::ScopedLock sl (lock);
    // A saved selection can point past the end, for instance after users were removed: with 3
    // users a stored 5 gives 0, and so does a stored text. An empty store also gives 0, so the
    // result alone does not show that a user exists.
    const int n = root.getNumChildren();
    const int i = asInt (root.getProperty (id::lastSelectedPreset));
    return (i >= 0 && i < n) ? i : 0;
}

void PersistenceManager::setCurrentUserIndex (int index)
{
    const juce::ScopedLock sl (lock);
    // The index is stored unchecked; getCurrentUserIndex applies the range when it reads it.
    root.setProperty (id::lastSelectedPreset, index, nullptr);
}

bool PersistenceManager::isHeadphonesMessageDismissed() const
{
    const juce::ScopedLock sl (lock);
    return root.getProperty (id::headphonesMessageDismissed, false);
}

void PersistenceManager::setHeadphonesMessageDismissed (bool dismissed)
{
    const juce::ScopedLock sl (lock);
    root.setProperty (id::headphonesMessageDismissed, dismissed, nullptr);
    // Saving inside the lock already held means no other thread's change can come between setting
    // the flag and writing it.
    saveSettings();
}

juce::StringArray PersistenceManager::getUserIds() const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray ids;
    // The ids come out in the tree's order, so a position in the list is also the user index the
    // other methods take, until a user is removed. A user without a name still gets an entry,
    // which keeps the positions aligned.
    for (const auto& child : root)
        ids.add (asText (child.getProperty (id::profileName)));
    return ids;
}

bool PersistenceManager::findUser (const juce::String& userId, int& index) const
{
    const juce::ScopedLock sl (lock);
    // The comparison is exact, including upper and lower case, and the first match wins. When
    // nothing matches, index keeps the value the caller gave it.
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        if (asText (root.getChild (i).getProperty (id::profileName)) == userId)
        {
            index = i;
            return true;
        }
    }
    return false;
}

// A ValueTree is a handle to shared data: setting a property on the returned child changes the
// store's own tree. It is therefore private, and its callers hold the lock while they use it. An
// unknown user gives an invalid tree.
juce::ValueTree PersistenceManager::findUserChild (const juce::String& userId) const
{
    int index = 0;
    return findUser (userId, index) ? root.getChild (index) : juce::ValueTree();
}

LegacySettings PersistenceManager::readLegacySettings() const
{
    const juce::ScopedLock sl (lock);
    LegacySettings legacy;
    // Only validity is asked for here, not a particular type as in the constructor. The tree is
    // read afresh on each call and is not kept.
    if (auto tree = readTreeFile (tavrel::platform::legacySettingsFile()); tree.isValid())
    {
        legacy.validEmail = asText (tree.getProperty ("ValidEmail"));
        legacy.hrtfID = asText (tree.getProperty ("hrtfID"));
        legacy.imgID = asText (tree.getProperty ("imgID"));
        legacy.orvanteID = asText (tree.getProperty ("orvanteID"));
    }
    return legacy;
}

void PersistenceManager::importLegacySettings()
{
    const juce::ScopedLock sl (lock);
    // A store that already has a user is never touched, so the import cannot replace or repeat
    // one.
    if (root.getNumChildren() > 0)
        return;

    const auto legacy = readLegacySettings();

    // The id came from a file outside the store: it names a file here only as a plain name.
    const auto legacyHrtf = tavrel::platform::legacyHrtfFile();
    // Stays empty unless the HRTF was copied and its copy in memory decrypted. The user can still
    // be added without a digest.
    juce::String digest;
    if (tavrel::store::isPlainStoreFileName (legacy.hrtfID))
        if (auto bytes = tavrel::store::readWholeFile (legacyHrtf, tavrel::StoreSettings::maxHrtfFileBytes))
            if (tavrel::store::writeFileAtomically (getStoreFolder().getChildFile (legacy.hrtfID),
                                                    bytes->getData(), bytes->getSize()))
            {
                // The digest of what was imported, so later damage to the copy is noticed.
                const int plainLength = makeDeviceCipher().decrypt (bytes->getData(), bytes->getSize());
                // Decryption works in place, which is why it comes after the write: the file is
                // copied in its encrypted form. A result of -1 means the padding was invalid; the
                // copy then stays without a digest.
                if (plainLength >= 0)
                    digest = tavrel::store::hrtfDigestOf (bytes->getData(), (size_t) plainLength);
                // Clears the decrypted HRTF from memory before the block is freed.
                bytes->fillWith (0);
            }

    // Nothing is added when the email, HRTF id or orvante id is empty. The lookup below then finds
    // no child, because the store had no users, and the digest is dropped.
    addUserRecord (legacy.validEmail, legacy.hrtfID, legacy.imgID, legacy.orvanteID);
    if (auto child = findUserChild (legacy.validEmail); child.isValid() && digest.isNotEmpty())
    {
        // addUserRecord has already saved the user without this property, so a second save is
        // needed to put the digest in the file.
        child.setProperty (id::hrtf_digest, digest, nullptr);
        saveSettings();
    }
}

// Takes no lock itself; the public overload calls it with the lock held. A field added to
// UserRecord needs its line here, or a reused record would carry over the previous user's value.
void PersistenceManager::readUserRecord (const juce::ValueTree& c, UserRecord& r)
{
    auto text = [&c] (const juce::Identifier& name) { return asText (c.getProperty (name)); };
    auto integer = [&c] (const juce::Identifier& name) { return asInt (c.getProperty (name)); };
    // A missing property is void, which converts to false.
    auto flag = [&c] (const juce::Identifier& name) { return static_cast<bool> (c.getProperty (name)); };

    r.profileName = text (id::profileName);
    r.localMachineId = text (id::localMachineId);
    r.timestamp = text (id::timestamp);
    r.hrtf_allowed = integer (id::hrtf_allowed);
    r.hrtf_requested = integer (id::hrtf_requested);
    r.pull_allowed = integer (id::pull_allowed);
    r.pull_requested = integer (id::pull_requested);
    r.hrtf_status_code = integer (id::hrtf_status_code);
    r.hrtf_return_code = integer (id::hrtf_return_code);
    r.hrtf_message = text (id::hrtf_message);
    r.hrtf_id = text (id::hrtf_id);
    r.hrtf_url = text (id::hrtf_url);
    r.img_id = text (id::img_id);
    r.orvante_id = text (id::orvante_id);
    r.software_update_message = text (id::software_update_message);
    r.release_notes = text (id::release_notes);
    r.download_url = text (id::download_url);
    r.latest_release_version = text (id::latest_release_version);
    r.software_update_status_code = integer (id::software_update_status_code);
    r.software_update_return_code = integer (id::software_update_return_code);
    r.orvante_update_message = text (id::orvante_update_message);
    r.orvante_update_status_code = integer (id::orvante_update_status_code);
    r.orvante_update_return_code = integer (id::orvante_update_return_code);
    r.qr_status_code = integer (id::qr_status_code);
    r.qr_return_code = integer (id::qr_return_code);
    r.isFirstTimeUser = flag (id::isFirstTimeUser);
    r.softwareUpdateShown = flag (id::softwareUpdateShown);
    r.hrtfUpdateShownID = flag (id::hrtfUpdateShownID);
    r.softwareUpdateShownVersion = text (id::softwareUpdateShownVersion);
    r.exec_id = text (id::exec_id);
    r.current_version = text (id::current_version);
    r.force_download = flag (id::force_download);
    r.isForceDownloadShown = flag (id::isForceDownloadShown);
    r.generic_hrtf_update_status_code = integer (id::generic_hrtf_update_status_code);
    r.generic_hrtf_update_return_code = integer (id::generic_hrtf_update_return_code);
}

bool PersistenceManager::readUserRecord (int userIndex, UserRecord& out) const
{
    const juce::ScopedLock sl (lock);
    // Without this check getChild would give an invalid tree, and the caller would receive a blank
    // record reported as found.
    if (userIndex < 0 || userIndex >= root.getNumChildren())
        return false;
    readUserRecord (root.getChild (userIndex), out);
    return true;
}

bool PersistenceManager::findUserRecord (const juce::String& userId, UserRecord& out) const
{
    // Held over both steps, so the index found still belongs to this user when the record is read.
    const juce::ScopedLock sl (lock);
    int index = 0;
    return findUser (userId, index) && readUserRecord (index, out);
}

UserStatusFlags PersistenceManager::readUserStatusFlags (const juce::String& userId) const
{
    const juce::ScopedLock sl (lock);
    UserStatusFlags flags;
    UserRecord r;
    if (! findUserRecord (userId, r))
        return flags;

    // There are two ways to be true: an orvante status of 200 with any return code but 4, or an
    // HRTF requested while no image id is stored. So 200 with 3 gives true, and 200 with 4 gives
    // true only through the second way.
    flags.profileAvailable = (r.orvante_update_status_code == 200 && r.orvante_update_return_code != 4)
                          || (r.img_id.isEmpty() && r.hrtf_requested == 1);
    // Return code 1 is needed for both software flags; the status then decides, 200 for an
    // available update and 403 for a forced one.
    flags.softwareUpdateAvailable = r.software_update_status_code == 200 && r.software_update_return_code == 1;
    flags.forceUpdate = r.software_update_status_code == 403 && r.software_update_return_code == 1;
    return flags;
}

void PersistenceManager::addUserRecord (const juce::String& email, const juce::String& hrtfId,
                                        const juce::String& imgId, const juce::String& orvanteId)
{
    const juce::ScopedLock sl (lock);
    // The image id may be empty, unlike the other three. A refused call neither changes the tree
    // nor saves, so listeners are not called.
    if (email.isEmpty() || hrtfId.isEmpty() || orvanteId.isEmpty())
        return;

    juce::ValueTree child (id::preset);
    child.setProperty (id::profileName, email, nullptr);
    child.setProperty (id::localMachineId, makeDeviceId(), nullptr);
    child.setProperty (id::hrtf_id, hrtfId, nullptr);
    child.setProperty (id::img_id, imgId, nullptr);
    child.setProperty (id::orvante_id, orvanteId, nullptr);
    // Appended once its properties are set, so the tree never holds a half-filled user.
    root.appendChild (child, nullptr);
    saveSettings();
}

void PersistenceManager::removeUserRecord (const juce::String& userId)
{
    const juce::ScopedLock sl (lock);
    // Users after the removed one move down by one index, so an index obtained earlier must be
    // looked up again. The save and its notifications happen even when the user was not found.
    if (auto child = findUserChild (userId); child.isValid())
        root.removeChild (child, nullptr);
    saveSettings();
}

void PersistenceManager::registerUserAfterPin (const juce::String& userId)
{
    const juce::ScopedLock sl (lock);
    if (userId.isEmpty())
        return;

    auto child = findUserChild (userId);
    const bool isNew = ! child.isValid();
    if (isNew)
        child = juce::ValueTree (id::preset);

    // Must be worked out before the append below, which would make the count at least 1. The first
    // user of an empty store gets true; a second user, or a stored one registering again, gets
    // false.
    child.setProperty (id::isFirstTimeUser, root.getNumChildren() == 0, nullptr);
    child.setProperty (id::profileName, userId, nullptr);
    child.setProperty (id::localMachineId, makeDeviceId(), nullptr);
    if (isNew)
        root.appendChild (child, nullptr);
    saveSettings();
}

void PersistenceManager::storeStatusResponse (const juce::String& userId, const juce::var& reply)
{
    const juce::ScopedLock sl (lock);
    if (! isReplyObject (reply) || userId.isEmpty())
        return;

    auto child = findUserChild (userId);
    const bool isNew = ! child.isValid();
    // A new user is built outside the tree and appended at the end; for a stored user, the calls
    // below edit the live record directly.
    if (isNew)
        child = juce::ValueTree (id::preset);

    auto set = [&child] (const juce::Identifier& name, const juce::var& value) { child.setProperty (name, value, nullptr); };
    // One property from one key of a reply object, when the value is of the property's kind.
    auto take = [&set] (const juce::Identifier& name, const juce::var& object, const juce::Identifier& key, ReplyKind kind) {
        // A missing key still gives a value, an empty one, and so clears the property. Only a
        // value of the wrong kind leaves the old one in place.
        if (const auto v = replyValue (object, key, kind))
            set (name, *v);
    };
    // A missing or unsuitable code counts as 0, which fails the status tests below, so that part
    // of the reply is skipped.
    auto integerOf = [] (const juce::var& object, const juce::Identifier& key) {
        const auto v = replyValue (object, key, ReplyKind::integer);
        return v ? asInt (*v) : 0;
    };

    take (id::timestamp, reply, id::timestamp, ReplyKind::asSent);
    take (id::exec_id, reply, id::exec_id, ReplyKind::text);

    if (const auto u = reply.getProperty (userHrtfInfo, {}); isReplyObject (u))
    {
        // Unlike the other properties, these two are replaced only by a number above 0: with 3
        // stored, a reply of 0 or one without the key leaves the 3.
        for (const auto& name : { id::hrtf_allowed, id::pull_allowed })
            if (const auto v = replyValue (u, name, ReplyKind::integer); v && asInt (*v) > 0)
                set (name, *v);
        take (id::hrtf_requested, u, id::hrtf_requested, ReplyKind::integer);
        take (id::pull_requested, u, id::pull_requested, ReplyKind::integer);
        take (id::hrtf_status_code, u, replyStatusCode, ReplyKind::integer);
        take (id::hrtf_return_code, u, replyReturnCode, ReplyKind::integer);
        take (id::hrtf_message, u, replyMessage, ReplyKind::text);
    }

    if (const auto s = reply.getProperty (softwareUpdateInfo, {}); isReplyObject (s))
    {
        const int status = integerOf (s, replyStatusCode);
        const int ret = integerOf (s, replyReturnCode);
        // These are the pairs that readUserStatusFlags can turn into a notice, 200 with 1 and 403
        // with 1, along with the other replies of status 200. For anything else, such as 403 with
        // 2, the software properties keep what an earlier reply stored.
        if (status == 200 || (status == 403 && ret == 1))
        {
            const auto osUrls = s.getProperty (osSpecificDownloadUrl, {});
            // When the per-system object is present it decides alone: without a "windows" key the
            // stored link becomes empty, and the general "download_url" is not used instead.
            if (isReplyObject (osUrls))
                take (id::download_url, osUrls, windowsKey, ReplyKind::text);
            else
                take (id::download_url, s, id::download_url, ReplyKind::text);
            take (id::release_notes, s, id::release_notes, ReplyKind::text);
            take (id::latest_release_version, s, id::latest_release_version, ReplyKind::text);
            take (id::software_update_message, s, replyMessage, ReplyKind::text);
            take (id::software_update_status_code, s, replyStatusCode, ReplyKind::integer);
            take (id::software_update_return_code, s, replyReturnCode, ReplyKind::integer);
        }
    }

    // Another status leaves the message and both codes of the last 200 reply together, so an
    // earlier notice outlives a failed check.
    if (const auto o = reply.getProperty (orvanteUpdateInfo, {}); isReplyObject (o) && integerOf (o, replyStatusCode) == 200)
    {
        take (id::orvante_update_message, o, replyMessage, ReplyKind::text);
        take (id::orvante_update_status_code, o, replyStatusCode, ReplyKind::integer);
        take (id::orvante_update_return_code, o, replyReturnCode, ReplyKind::integer);
    }

    // The same rule as above: only a reply with status 200 replaces the two stored codes.
    if (const auto g = reply.getProperty (genericHrtfUpdateCheck, {}); isReplyObject (g) && integerOf (g, replyStatusCode) == 200)
    {
        take (id::generic_hrtf_update_status_code, g, replyStatusCode, ReplyKind::integer);
        take (id::generic_hrtf_update_return_code, g, replyReturnCode, ReplyKind::integer);
    }

    if (isNew)
    {
        // The name comes from the caller, not from the reply, and is what findUser matches next
        // time. isFirstTimeUser is not set here, so it reads as false for a user created this way.
        set (id::profileName, userId);
        set (id::localMachineId, makeDeviceId());
        root.appendChild (child, nullptr);
    }
    saveSettings();
}

void PersistenceManager::updateCurrentVersion (const juce::String& userId, bool replied)
{
    const juce::ScopedLock sl (lock);
    auto child = findUserChild (userId);
    if (! child.isValid())
        return;

    const juce::String version (tavrel::StoreSettings::currentVersion);
    if (replied)
    {
        // The first reply after a change of version takes this branch and records the version
        // below. The next reply finds them equal and only sets isForceDownloadShown to false,
        // leaving force_download as it was.
        if (asText (child.getProperty (id::current_version)) != version)
        {
            // Reads the codes already in the tree, so storeStatusResponse has to run first for the
            // codes of the same reply to count. Only 200 with 3 forces the download.
            const bool force = asInt (child.getProperty (id::orvante_update_status_code)) == 200
                            && asInt (child.getProperty (id::orvante_update_return_code)) == 3;
            child.setProperty (id::force_download, force, nullptr);
            child.setProperty (id::isForceDownloadShown, true, nullptr);
        }
        else
        {
            child.setProperty (id::isForceDownloadShown, false, nullptr);
        }
        child.setProperty (id::current_version, version, nullptr);
    }
    else
    {
        // current_version is left alone, so the first reply to arrive later is still compared with
        // the version recorded before.
        child.setProperty (id::force_download, false, nullptr);
    }
    saveSettings();
}

void PersistenceManager::setHrtfUpdateShown (const juce::String& userId, bool shown)
{
    const juce::ScopedLock sl (lock);
    auto child = findUserChild (userId);
    // An unknown user is not created here; the call returns without a save.
    if (! child.isValid())
        return;
    child.setProperty (id::hrtfUpdateShownID, shown, nullptr);
    saveSettings();
}

void PersistenceManager::setSoftwareUpdateShown (const juce::String& userId, bool shown)
{
    const juce::ScopedLock sl (lock);
    auto child = findUserChild (userId);
    if (! child.isValid())
        return;

    if (shown)
    {
        child.setProperty (id::softwareUpdateShown, true, nullptr);
    }
    else
    {
        // Passing false clears the flag only for a release not yet recorded. With nothing recorded
        // and 2.3.0 as the latest, the first call records 2.3.0 and clears the flag; after the
        // notice is shown, another false finds them equal and the flag stays true.
        const auto latest = asText (child.getProperty (id::latest_release_version));
        if (asText (child.getProperty (id::softwareUpdateShownVersion)) != latest)
        {
            child.setProperty (id::softwareUpdateShownVersion, latest, nullptr);
            child.setProperty (id::softwareUpdateShown, false, nullptr);
        }
    }
    // Also reached when neither property changed, so listeners are notified on each call for a
    // stored user.
    saveSettings();
}

void PersistenceManager::storeQrStatus (const juce::String& userId, const juce::var& reply)
{
    const juce::ScopedLock sl (lock);
    // An empty id is not looked up, because a stored user without a name reads as an empty text
    // and would match it.
    auto child = userId.isNotEmpty() ? findUserChild (userId) : juce::ValueTree();
    if (! isReplyObject (reply) || ! child.isValid())
        return;
    // A reply without the key stores an empty value, which later reads as 0; a value of the wrong
    // kind keeps the earlier code.
    if (const auto v = replyValue (reply, replyStatusCode, ReplyKind::integer))
        child.setProperty (id::qr_status_code, *v, nullptr);
    if (const auto v = replyValue (reply, replyReturnCode, ReplyKind::integer))
        child.setProperty (id::qr_return_code, *v, nullptr);
    saveSettings();
}

bool PersistenceManager::storePulledHrtf (const juce::String& userId, const juce::var& e, const juce::String& digest)
{
    const juce::ScopedLock sl (lock);
    auto child = findUserChild (userId);
    // Everything is checked before the first change, so a refusal leaves the record whole. The id
    // may arrive as a number: 123 is checked as the name "123", stored as a number, and read back
    // as "123" by getUserHrtfFile.
    if (! child.isValid() || ! isReplyObject (e)
        || ! tavrel::store::isPlainStoreFileName (asText (e.getProperty (id::hrtf_id, {}))))
        return false;

    for (const auto* name : { &id::hrtf_id, &id::hrtf_url, &id::img_id, &id::orvante_id })
        if (const auto v = replyValue (e, *name, ReplyKind::text))
            child.setProperty (*name, *v, nullptr);
    // Written even when empty: the previous file's digest must not stay, or the newly stored file
    // would be compared with it and taken for damaged.
    child.setProperty (id::hrtf_digest, digest, nullptr);
    saveSettings();
    // True says the user's record was updated; whether the file was written is reported to the
    // listeners.
    return true;
}

juce::String PersistenceManager::getUserHrtfDigest (int userIndex) const
{
    const juce::ScopedLock sl (lock);
    // An index out of range gives an empty text, the same answer as a user with no digest, so the
    // caller cannot tell the two apart from this.
    if (userIndex < 0 || userIndex >= root.getNumChildren())
        return {};
    return asText (root.getChild (userIndex).getProperty (id::hrtf_digest));
}

juce::File PersistenceManager::getUserHrtfFile (int userIndex) const
{
    const juce::ScopedLock sl (lock);
    if (userIndex < 0 || userIndex >= root.getNumChildren())
        return {};

    // The id came from the service: it names a file only as a plain name inside the store's folder.
    const auto name = asText (root.getChild (userIndex).getProperty (id::hrtf_id));
    // Checked again on reading, because an id can also come from the settings file or through
    // addUserRecord, which tests only that it is not empty. An empty id fails the check too. The
    // file returned need not exist.
    if (! tavrel::store::isPlainStoreFileName (name))
        return {};
    return getStoreFolder().getChildFile (name);
}

std::unique_ptr<PersistenceManager> createPersistenceManager (const juce::File& settingsFile)
{
    auto store = std::make_unique<PersistenceManager> (settingsFile);
    // Runs before the store is handed out, so no listener is registered yet and the import's saves
    // notify nobody.
    store->importLegacySettings();
    return store;
}
