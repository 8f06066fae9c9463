// Feeds arbitrary bytes to the publisher-signature check, as a signed library file and as the key text.
#include "tavrel/platform/PublisherSignature.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
// A fixed Ed25519 public key (its private half is not kept: no input can carry a valid signature, so the
// check runs over every path that parses the trailer and the key, up to the signature verification).
const std::string testKey = "MCowBQYDK2VwAyEAcorV6rb2NISPXIiFDb2Dd7RVSadOWfLTp3RL+19r6is=";
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tavrel::platform::verifySignedLibrary (data, size, testKey);

    const std::string keyText (reinterpret_cast<const char*> (data), size);
    tavrel::platform::isUsablePublisherKey (keyText);
    // A file of nothing but a well-formed trailer, so the key text reaches the key reading in the check too.
    std::string file (tavrel::platform::SignatureTrailer::signatureSize + 1, '\0');
    file.append (tavrel::platform::SignatureTrailer::tag, tavrel::platform::SignatureTrailer::tagSize);
    tavrel::platform::verifySignedLibrary (file.data(), file.size(), keyText);
    return 0;
}
