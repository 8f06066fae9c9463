// Files fetched from addresses that the service's replies carry: the personal HRTF, the headphone
// catalogue text, the QR-code image and the add-on libraries.
#pragma once

#include "tavrel/service/HeadphoneCatalogue.h"
#include "tavrel/service/ServiceProtocol.h"

#include <juce_core/juce_core.h>

#include <atomic>

class AssetAccess;
class PersistenceManager;

namespace kestrane
{
namespace download
{
inline constexpr int maxAttempts = 5;
/** Caps on the length a server may announce, by kind of download. */
inline constexpr long long maxCatalogueBytes = 4 * 1024 * 1024;
inline constexpr long long maxImageBytes = 8 * 1024 * 1024;
inline constexpr long long maxLibraryBytes = 256 * 1024 * 1024;
} // namespace download

/** GET of one address (a plain-web address is fetched over https; other schemes are refused). Up to 5
    attempts while the server announces no length; nothing at once when no reply opens (which includes
    a status other than 2xx). length (pass -1) receives the announced length. */
juce::MemoryBlock downloadToMemory (const juce::String& url, int& length,
                                    long long maxBytes = download::maxImageBytes,
                                    const std::atomic<bool>* cancel = nullptr);

/** A download is complete only when the announced length is above 0 and equals the bytes received. */
inline bool isCompleteDownload (const juce::MemoryBlock& bytes, int length) noexcept
{
    return length > 0 && (size_t) length == bytes.getSize();
}

/** A downloaded library is checked before it may replace the file of its name: it must carry the
    publisher's valid signature, the same check that loading it makes. A page served in place of the file
    (a captive portal's, say) or a library of anyone else fails, and the working file stays. */
bool isPublishersLibrary (const juce::MemoryBlock& bytes);

/** The outcome of the HRTF pull: the reply's common fields and the two flags. */
struct HrtfPullResult
{
    ReplyFields fields;
    bool newHrtfAvailable = false;
    bool stored = false;
    bool abandoned = false; // the request was abandoned: nothing stored, nothing to post
};

/** The HRTF pull of a user: asks the service for the user's HRTF address, downloads it when it differs
    from the stored one, and, only when the bytes are a SOFA file of the shape the renderer takes (read as
    the engine reads one, in a child process with a deadline), writes it encrypted beside the settings file
    (replacing an earlier file of that name only once the new one is whole) and records it for the user.
    Bytes that fail the check count as a failed download: nothing is written. store may be null. */
HrtfPullResult pullUserHrtf (const juce::String& userId, PersistenceManager* store,
                             const std::atomic<bool>* abandoned);

/** For each catalogue entry with a library file name: the library is downloaded again unless it loads
    (after its signature check) and reports a version above 0 that is the entry's, or equals it. A
    download that is the publisher's library replaces the old file whole and is then offered to the asset
    access to load; any other download leaves the old file as it was. */
void updateModelLibraries (const HeadphoneCatalogue& catalogue, const juce::File& storeFolder, AssetAccess* assets,
                           const std::atomic<bool>* cancel);
} // namespace kestrane
