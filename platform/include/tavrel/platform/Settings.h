// The system's settings: service address, client key, web addresses and the caller-identity text.
// Their values come from the build; tests may replace them in-process before anything reads them.
#pragma once

#include <map>
#include <string>

namespace tavrel
{
struct Settings
{
    std::string serviceBaseUrl;     // empty: the service client sends nothing
    std::string clientKey;          // secret: never logged or shown
    std::string callerIdentity;     // 22 characters
    std::string publisherPublicKey; // Ed25519 public key of the publisher of downloadable libraries
    std::string supportAddress;     // named by the service's error texts
    std::string deviceIdSalt;       // six characters mixed into the machine GUID
    char deviceIdLetter = 'V';      // starts every device identifier
    std::string machineGuidFallback; // stands in for a missing machine GUID
    std::string makerUrl, helpUrl, supportUrl, productUrl, studiosUrl, tutorialUrl, partnerUrl;
    int requestTimeoutMs = 60000;   // every service POST gives up after this long

    /** Outside web pages of the studios and the addresses named in their information pages, by key
        ("studio0.web", "studio0.photos", "studio0.playlist", "studio0.social", "page3.link", ...). */
    std::map<std::string, std::string> studioLinks;

    /** A copy of the settings in force. */
    static Settings current();

    /** Replaces the settings in force (tests, tools). */
    static void replace (const Settings& newSettings);

    /** The values the build was configured with. */
    static Settings fromBuild();
};

/** The caller-identity text as a NUL-terminated pointer with static storage duration. */
const char* callerIdentityText() noexcept;
} // namespace tavrel
