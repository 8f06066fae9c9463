// Which users' forced profile downloads have had their download page opened. One mark per user of a
// store, shared by every window of every plug-in instance in the process: the store, and with it a forced
// download, is shared by them all, so the page opens once for each user, not once per window or per
// switch between users.
#pragma once

#include <juce_core/juce_core.h>

namespace ForcedDownloadMarks
{
/** True once the page was opened for the user of the store whose settings file is given, until cleared. */
bool isOpenedFor (const juce::File& settingsFile, const juce::String& userId);
void markOpened (const juce::File& settingsFile, const juce::String& userId);
/** The user's forced download has ended: a later one opens the page again. */
void clear (const juce::File& settingsFile, const juce::String& userId);
} // namespace ForcedDownloadMarks
