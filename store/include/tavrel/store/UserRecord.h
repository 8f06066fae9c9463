// A plain copy of one stored user's properties, and the notice flags derived from them.
#pragma once

#include <juce_core/juce_core.h>

// PersistenceManager::readUserRecord assigns every field, so a reused record keeps nothing from
// the previous user. A missing property reads as an empty text, 0 or false.
struct UserRecord
{
    juce::String profileName, localMachineId, timestamp;
    int hrtf_allowed = 0, hrtf_requested = 0, pull_allowed = 0, pull_requested = 0;
    int hrtf_status_code = 0, hrtf_return_code = 0;
    juce::String hrtf_message, hrtf_id, hrtf_url, img_id, orvante_id;
    juce::String software_update_message, release_notes, download_url, latest_release_version;
    int software_update_status_code = 0, software_update_return_code = 0;
    juce::String orvante_update_message;
    int orvante_update_status_code = 0, orvante_update_return_code = 0;
    int qr_status_code = 0, qr_return_code = 0;
    bool isFirstTimeUser = false, softwareUpdateShown = false, hrtfUpdateShownID = false;
    juce::String softwareUpdateShownVersion, exec_id, current_version;
    bool force_download = false, isForceDownloadShown = false;
    int generic_hrtf_update_status_code = 0, generic_hrtf_update_return_code = 0;
};

// Worked out by PersistenceManager::readUserStatusFlags from the stored codes, not stored
// themselves; they stay false for an unknown user.
struct UserStatusFlags
{
    // The next two flags exclude each other, since they need status 200 and 403.
    bool profileAvailable = false;
    bool softwareUpdateAvailable = false;
    bool forceUpdate = false;
};
