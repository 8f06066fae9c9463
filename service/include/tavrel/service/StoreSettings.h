// Fixed values of the local store: the texts from which the device identifier is derived and the
// version recorded with each status reply.
#pragma once

namespace tavrel
{
struct StoreSettings
{
    /** Six characters mixed into the machine GUID before hashing. */
    static constexpr const char* deviceIdSalt = "qvrl_7";
    /** The upper-case letter that starts every device identifier (and is hashed with the GUID). */
    static constexpr char deviceIdLetter = 'V';
    /** Stands in for the machine GUID when the machine has none. */
    static constexpr const char* machineGuidFallback = "NG";
    /** The software version stored in "current_version" after a status reply. */
    static constexpr const char* currentVersion = "2.3.0";
    /** Store files larger than this are treated as damaged rather than read into memory. */
    static constexpr long long maxStoreFileBytes = 16 * 1024 * 1024;
    /** Downloaded HRTF files larger than this are refused. */
    static constexpr long long maxHrtfFileBytes = 256 * 1024 * 1024;
};
} // namespace tavrel
