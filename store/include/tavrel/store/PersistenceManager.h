// The settings store: the users and global settings that every plug-in instance on the machine shares,
// kept in one encrypted file in the data folder.
#pragma once

#include "tavrel/store/UserRecord.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <set>

/** The four texts of the older settings file. */
struct LegacySettings
{
    juce::String validEmail, hrtfID, imgID, orvanteID;
};

class PersistenceManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called after every save, on the saving thread, with the store's lock held; true only when
            the settings file now holds the saved tree. Must not wait for a thread that may be waiting
            for the store. */
        virtual void settingsSaved (bool settingsFileCreated) = 0;
    };

    /** Reads the settings file; never fails (an unreadable file leaves an empty store). */
    explicit PersistenceManager (const juce::File& settingsFile);
    ~PersistenceManager();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Writes the tree to the settings file and notifies the listeners; true when the file was written. */
    bool saveSettings();

    // Global settings and the user list.
    int getCurrentUserIndex() const;
    void setCurrentUserIndex (int index); // not saved until the next save
    int getNumUsers() const;
    bool isHeadphonesMessageDismissed() const;
    void setHeadphonesMessageDismissed (bool dismissed);
    juce::StringArray getUserIds() const;
    bool findUser (const juce::String& userId, int& index) const;

    /** The older settings file's texts; empty when it is missing or does not decrypt. */
    LegacySettings readLegacySettings() const;

    /** Adds the older settings file's user (and copies its HRTF file) when the store has no user. */
    void importLegacySettings();

    // One user.
    /** Copies the user at index; false, record untouched, when there is none. */
    bool readUserRecord (int userIndex, UserRecord& out) const;
    bool findUserRecord (const juce::String& userId, UserRecord& out) const;
    UserStatusFlags readUserStatusFlags (const juce::String& userId) const;
    void addUserRecord (const juce::String& email, const juce::String& hrtfId,
                        const juce::String& imgId, const juce::String& orvanteId);
    void removeUserRecord (const juce::String& userId);
    void registerUserAfterPin (const juce::String& userId);
    void storeStatusResponse (const juce::String& userId, const juce::var& reply);
    void updateCurrentVersion (const juce::String& userId, bool replied);
    void setHrtfUpdateShown (const juce::String& userId, bool shown);
    void setSoftwareUpdateShown (const juce::String& userId, bool shown);
    /** The QR-code request's reply: "qr_status_code" and "qr_return_code" of a stored user; saves.
        Nothing when the reply is not an object or the user is not stored. */
    void storeQrStatus (const juce::String& userId, const juce::var& reply);
    /** After an HRTF pull: the stored user's "hrtf_id", "hrtf_url", "img_id" and "orvante_id" from the
        reply's element, and the digest of the file just stored (hrtfDigestOf; empty when unknown);
        saves. False (nothing changed) when the user is not stored or the element's "hrtf_id" is not a
        plain file name. */
    bool storePulledHrtf (const juce::String& userId, const juce::var& urlsElement, const juce::String& digest = {});

    /** The HRTF file of the user at index: the folder of the settings file + the user's "hrtf_id".
        An invalid File when there is no such user, no id, or the id is not a plain file name. */
    juce::File getUserHrtfFile (int userIndex) const;

    /** The digest recorded when the HRTF file of the user at index was stored; empty when none was (a
        file stored by an earlier version, or no such user). A file whose plain bytes no longer match it
        is damaged and must never reach the SOFA reader. */
    juce::String getUserHrtfDigest (int userIndex) const;

    /** The settings file and the folder that holds it and the store's other files. */
    const juce::File& getSettingsFile() const noexcept { return settingsFile; }
    juce::File getStoreFolder() const { return settingsFile.getParentDirectory(); }

    /** The store's lock, for a caller that must keep several operations together. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

private:
    static void readUserRecord (const juce::ValueTree& child, UserRecord& out);
    juce::ValueTree findUserChild (const juce::String& userId) const;

    mutable juce::CriticalSection lock;
    juce::File settingsFile;
    juce::ValueTree root { "bank" };
    std::set<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (PersistenceManager)
};

/** Builds the store over a settings file and imports the older settings file when it holds no user. */
std::unique_ptr<PersistenceManager> createPersistenceManager (const juce::File& settingsFile);
