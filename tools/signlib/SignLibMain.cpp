// tavrel-signlib: appends the publisher's signature trailer to a library file, checks one, or makes a
// key pair.
//
//   tavrel-signlib sign <private-key.pem> <library> <signed-output>
//   tavrel-signlib verify <public-key.pem> <signed-library>      (exit 0 when the signature is valid)
//   tavrel-signlib genkey <private-key.pem> <public-key.pem>
#include "tavrel/platform/PublisherSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
// Command-line front end that signs a library file, checks a signed one or makes an Ed25519 key
// pair. main picks a command by its first word and the number of arguments, and the command's
// return value becomes the exit code: 0 for success, 1 for failure, 2 for a usage error. Files are
// read whole into memory, and signing puts the trailer after the unchanged library bytes, so
// verification is handed body and trailer as one buffer. The PEM texts that genkey writes are what
// the other two commands read back as strings.
std::optional<std::vector<unsigned char>> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return std::nullopt;
    // An existing but empty file gives an empty vector, not nullopt, so a caller that cannot use
    // empty content has to test for it, as sign does for the library.
    return std::vector<unsigned char> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

bool writeFile (const std::string& path, const void* data, std::size_t size, mode_t mode)
{
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (data, 1, size, f) == size;
    // fclose stands first so that the handle is released even after a short write. Its result
    // counts because buffered bytes may reach the disk only there.
    return std::fclose (f) == 0 && ok && ::chmod (path.c_str(), mode) == 0;
}

int sign (const std::string& keyPath, const std::string& inPath, const std::string& outPath)
{
    const auto key = readFile (keyPath);
    const auto library = readFile (inPath);
    if (! key || ! library || library->empty())
    {
        std::cerr << "cannot read the key or the library\n";
        return 1;
    }

    const auto trailer = tavrel::platform::makeSignatureTrailer (library->data(), library->size(),
                                                                std::string (key->begin(), key->end()));
    if (! trailer)
    {
        std::cerr << "the key is not a PEM Ed25519 private key\n";
        return 1;
    }

    // Works on a copy because the loaded library is const; its own bytes stay at the front, at
    // their old offsets.
    auto out = *library;
    out.insert (out.end(), trailer->begin(), trailer->end());
    if (! writeFile (outPath, out.data(), out.size(), 0755))
    {
        std::cerr << "cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}

int verify (const std::string& keyPath, const std::string& path)
{
    const auto key = readFile (keyPath);
    const auto file = readFile (path);
    // An unreadable file exits with 1, like a bad signature, but prints neither word.
    if (! key || ! file)
        return 1;
    const bool ok = tavrel::platform::verifySignedLibrary (file->data(), file->size(),
                                                           std::string (key->begin(), key->end()))
                        .has_value();
    std::cout << (ok ? "valid" : "invalid") << "\n";
    return ok ? 0 : 1;
}

int generateKeyPair (const std::string& privatePath, const std::string& publicPath)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen (nullptr, nullptr, "ED25519");
    if (key == nullptr)
        return 1;

    auto toPem = [key] (bool privatePart) {
        std::string text;
        if (BIO* bio = BIO_new (BIO_s_mem()))
        {
            // The null cipher means the private key's PEM is written without a passphrase.
            const int ok = privatePart ? PEM_write_bio_PrivateKey (bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                                       : PEM_write_bio_PUBKEY (bio, key);
            char* data = nullptr;
            // data points into the BIO's own buffer, so the text must be copied before BIO_free. A
            // failed write leaves the string empty, which is the failure signal tested below.
            const long n = BIO_get_mem_data (bio, &data);
            if (ok == 1 && n > 0)
                text.assign (data, (std::size_t) n);
            BIO_free (bio);
        }
        return text;
    };

    const auto privatePem = toPem (true);
    const auto publicPem = toPem (false);
    // toPem uses this pointer, so the key is freed only after both calls; the strings are
    // independent copies.
    EVP_PKEY_free (key);

    // Both texts are checked before the first file is touched. The private key gets mode 0600,
    // readable by its owner alone, and the public key 0644.
    if (privatePem.empty() || publicPem.empty() || ! writeFile (privatePath, privatePem.data(), privatePem.size(), 0600)
        || ! writeFile (publicPath, publicPem.data(), publicPem.size(), 0644))
    {
        std::cerr << "cannot write the key pair\n";
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "sign")
        return sign (args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "verify")
        return verify (args[1], args[2]);
    if (args.size() == 3 && args[0] == "genkey")
        return generateKeyPair (args[1], args[2]);

    std::cerr << "usage: tavrel-signlib sign <private-key.pem> <library> <signed-output>\n"
                 "       tavrel-signlib verify <public-key.pem> <signed-library>\n"
                 "       tavrel-signlib genkey <private-key.pem> <public-key.pem>\n";
    return 2;
}
