// The asset library's three look-ups. Every stored file lives in the read-only blob that the build
// assembles from the generated content (AssetBlob.S); a look-up checks the caller, picks a file and
// returns a pointer into the blob. Nothing is copied, allocated or locked, so any thread may call.
#include <tavrel/BuildSettings.h>
#include <tavrel/assets/Catalogue.h>

#include <cstdint>

namespace
{
struct StoredFile
{
    uint64_t offset;
    uint64_t size;
};
} // namespace

extern "C" {
// Defined in the generated assembly file; hidden, so they are not part of the library's interface.
extern const char tavrelQuivaraBlob[] __attribute__ ((visibility ("hidden")));
extern const StoredFile tavrelQuivaraIndex[] __attribute__ ((visibility ("hidden")));
}

namespace
{
using namespace tavrel::assets;

constexpr auto& identityText = tavrel::build::callerIdentity;
static_assert (sizeof (identityText) == 23, "the caller identity is 22 characters");

// Byte for byte up to and including the terminating NUL: a longer, shorter or differently cased text
// fails. The comparison stops at the first difference, so it never reads past the caller's NUL.
bool callerIsKnown (const char* identity) noexcept
{
    if (identity == nullptr)
        return false;

    for (size_t i = 0; i < sizeof (identityText); ++i)
        if (identity[i] != identityText[i])
            return false;

    return true;
}

const char* answer (int file, int32_t* size) noexcept
{
    const auto& entry = tavrelQuivaraIndex[file];
    *size = (int32_t) entry.size;
    return tavrelQuivaraBlob + entry.offset;
}
} // namespace

// A null size pointer is answered like an unknown key: the library cannot hand back a resource whose
// length the caller would never learn, and writing through null would crash the host.
extern "C" __attribute__ ((visibility ("default")))
const char* getExternalAsset (const char* identity, int32_t type, int32_t sampleRate, int32_t* size)
{
    if (size == nullptr || ! callerIsKnown (identity))
        return nullptr;

    const int slot = studioSlotOf (type);
    if (slot < 0)
        return nullptr;

    return answer (studioFile (slot, variantForRate (sampleRate)), size);
}

extern "C" __attribute__ ((visibility ("default")))
const char* getMinimumHeadphoneResource (const char* identity, int32_t type, int32_t sampleRate, int32_t* size)
{
    if (size == nullptr || ! callerIsKnown (identity))
        return nullptr;

    if (type < 0 || type >= headphoneTypeCount)
        return nullptr;

    return answer (headphoneFile (type, variantForRate (sampleRate)), size);
}

extern "C" __attribute__ ((visibility ("default")))
const char* getExternalAssetWithSize (const char* identity, int32_t id, int32_t* size)
{
    if (size == nullptr || ! callerIsKnown (identity))
        return nullptr;

    const int slot = imageSlotOf (id);
    if (slot < 0)
        return nullptr;

    return answer (imageFile (slot), size);
}
