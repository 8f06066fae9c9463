// Fixed values of the local store: the version recorded with each status reply and the size limits of
// its files. (The texts the device identifier is derived from are settings: tavrel::Settings.)
#pragma once

namespace tavrel
{
struct StoreSettings
{
    /** The software version stored in "current_version" after a status reply. */
    static constexpr const char* currentVersion = "2.3.0";
    /** Store files larger than this are treated as damaged rather than read into memory. */
    static constexpr long long maxStoreFileBytes = 16 * 1024 * 1024;
    /** Downloaded HRTF files larger than this are refused. */
    static constexpr long long maxHrtfFileBytes = 256 * 1024 * 1024;
};
} // namespace tavrel
