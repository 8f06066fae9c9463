// A stand-in model library for the library-update tests: the three exports, a version fixed at build
// time, and a mark left on disk when its code runs, so a test can tell that it was never loaded.
#include <cstdio>
#include <cstdlib>

#define TEST_MODEL_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
__attribute__ ((constructor)) void markLoaded()
{
    if (const char* path = std::getenv ("TAVREL_TEST_MODEL_MARKER"))
        if (std::FILE* f = std::fopen (path, "a"))
        {
            std::fputs ("loaded\n", f);
            std::fclose (f);
        }
}

const char filter[] = "RIFF-test-filter";
const char image[] = "PNG-test-image";
} // namespace

TEST_MODEL_EXPORT int getLibraryVersion (const char*)
{
    return TEST_MODEL_VERSION;
}

TEST_MODEL_EXPORT const char* getAssetWithSize (const char*, int* size, int* length, int* stereo, int, int, int)
{
    *size = (int) sizeof (filter);
    *length = 1;
    *stereo = 0;
    return filter;
}

TEST_MODEL_EXPORT const char* getImageAssetWithSize (const char*, int* size, int)
{
    *size = (int) sizeof (image);
    return image;
}
