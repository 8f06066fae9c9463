// File handling shared by everything the store writes: safe names, private atomic writes, and
// reading an encrypted file back without trusting its content.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "tavrel/platform/MemoryFile.h"

#include <memory>
#include <optional>

namespace tavrel::store
{
/** True for a name that may become a file beside the settings file: not empty, no path separator,
    drive or stream colon, control character or leading dot, not "." or "..", not the name of one of
    the store's own files ("Presets", "Headphones") or of a loadable library, at most 255 bytes. */
bool isPlainStoreFileName (const juce::String& name);

/** Creates a folder and its missing parents; folders created here are private to the user (0700). */
bool createPrivateFolder (const juce::File& folder);

/** Writes the bytes to a new private (0600) temporary file beside the target, flushes it to disk
    and renames it over the target, so readers see either the old or the new file, never a partial
    one. Creates the target's folder when missing. True only when the write and the rename worked. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t size);

/** Removes temporary files that writeFileAtomically left beside the target when its process died
    mid-write, once they are older than maxAge (younger ones may belong to a save in progress). */
void removeStaleTemporaryFiles (const juce::File& target, juce::RelativeTime maxAge);

/** The whole content of a file of at most maxBytes (size and bytes read through one handle); nothing
    when it is missing, a folder, too large or unreadable. */
std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, long long maxBytes);

/** Reads a file of at most maxBytes and decrypts it with the device cipher; the plain bytes, or
    nothing when the file is missing, too large, unreadable or its padding is invalid. */
std::optional<juce::MemoryBlock> readDecryptedFile (const juce::File& file, long long maxBytes);

/** True when the bytes begin with one complete value tree in the framework's binary form whose
    every count and length fits in the bytes that follow it (so reading it cannot allocate beyond
    the input's size) and whose nesting is at most maxDepth deep. */
bool isWellFormedValueTree (const void* data, size_t size, int maxDepth = 16);

/** The digest recorded with a stored HRTF: SHA-256 of its plain (decrypted) bytes, as lower-case hex. */
juce::String hrtfDigestOf (const void* plainData, size_t size);

/** A stored HRTF file read, decrypted with the device cipher and hashed (hrtfDigestOf) in one pass into
    an anonymous file in memory, sealed against changes: the plain bytes never reach a disk and are not
    copied again, and a reader process can be given the file's descriptor. */
struct DecryptedHrtf
{
    std::unique_ptr<tavrel::platform::MemoryFile> file; // the plain bytes, exactly
    juce::String digest;
};
enum class HrtfReadProblem
{
    none,
    unreadable,     // the file is missing, empty, larger than allowed, changed while it was read, or unreadable
    notDecryptable, // its padding is invalid: not encrypted for this machine
    noMemoryFile    // the machine could not give it a sealed file in memory just then: the file is not at fault
};

/** Nothing when the file cannot be read or decrypted, or cannot be held in memory; problem says which,
    and systemError, when given, the system's error number of the step that failed (0 when none did). */
std::optional<DecryptedHrtf> readDecryptedHrtf (const juce::File& file, long long maxBytes, HrtfReadProblem& problem,
                                                int* systemError = nullptr);

/** HRTFs whose reader used its whole CPU time are remembered by their digest (hrtfDigestOf) in a small
    list beside the settings file, so that a later start does not read them again; a new download has a
    new digest and is read. Instances that remember files at the same time, in one process or in several,
    each add theirs (a lock file beside the list orders them). Both are quiet when the list cannot be read
    or written. */
bool isStalledHrtf (const juce::File& storeFolder, const juce::String& digest);
void rememberStalledHrtf (const juce::File& storeFolder, const juce::String& digest);

/** The tree at the front of the bytes, or an invalid tree when they are not well formed. */
juce::ValueTree readValueTree (const void* data, size_t size);
} // namespace tavrel::store
