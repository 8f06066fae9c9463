// A stand-in preset library for the preset-library update tests: the two exports with the arguments the
// plug-in passes and a version fixed at build time. It answers only the plug-in's caller identity, so a
// version read without that text counts as no library.
#include "tavrel/BuildSettings.h"

#include <cstring>

#define TEST_PRESET_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
bool callerIsKnown (const char* identity)
{
    return identity != nullptr && std::strcmp (identity, tavrel::build::callerIdentity) == 0;
}

const char filter[] = "RIFF-test-preset-filter";
} // namespace

TEST_PRESET_EXPORT int getLibraryVersion (const char* identity)
{
    return callerIsKnown (identity) ? TEST_PRESET_VERSION : -1;
}

TEST_PRESET_EXPORT const char* getHeadphoneResource (const char* identity, int, int, int)
{
    return callerIsKnown (identity) ? filter : nullptr;
}
