/*
 * Holds the settings in force for the whole process, starting from the build's constants and
 * replaceable at run time. Settings::current and Settings::replace share one object behind one
 * lock: the first of them to run fills it through fromBuild, and readers get copies.
 */
#include "tavrel/platform/Settings.h"
#include "tavrel/BuildSettings.h"

#include <mutex>

namespace tavrel
{
namespace
{
std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}

// Callers must hold settingsLock for as long as they use the returned reference.
Settings& settingsInForce()
{
    static Settings settings = Settings::fromBuild();
    return settings;
}
} // namespace

Settings Settings::fromBuild()
{
    Settings s;
    s.serviceBaseUrl = build::serviceBaseUrl;
    s.clientKey = build::clientKey;
    s.callerIdentity = build::callerIdentity;
    s.publisherPublicKey = build::publisherPublicKey;
    s.supportAddress = build::supportAddress;
    s.deviceIdSalt = build::deviceIdSalt;
    s.deviceIdLetter = build::deviceIdLetter[0];
    s.machineGuidFallback = build::machineGuidFallback;
    s.makerUrl = build::makerUrl;
    s.helpUrl = build::helpUrl;
    s.supportUrl = build::supportUrl;
    s.productUrl = build::productUrl;
    s.studiosUrl = build::studiosUrl;
    s.tutorialUrl = build::tutorialUrl;
    s.partnerUrl = build::partnerUrl;

    const std::string studios = build::studiosUrl;
    const char* slugs[] = { "music-friends", "spitfire", "live-room", "echo-bar-a", "echo-bar-b", "diamond" };
    const char* kinds[6] = { "web+photos+playlist", "web+photos", "", "web+photos+playlist", "web+photos", "web+photos" };
    // slugs and kinds pair up by index, so they must stay in the same order. Index 1 gives
    // studio1.web and studio1.photos; index 2 has an empty kind and gets no links.
    for (int i = 0; i < 6; ++i)
    {
        const std::string base = studios + "/" + slugs[i];
        const std::string k = kinds[i];
        const std::string prefix = "studio" + std::to_string (i) + ".";
        if (k.find ("web") != std::string::npos)      s.studioLinks[prefix + "web"] = base;
        if (k.find ("photos") != std::string::npos)   s.studioLinks[prefix + "photos"] = base + "/photos";
        if (k.find ("playlist") != std::string::npos) s.studioLinks[prefix + "playlist"] = base + "/playlist";
        if (k.find ("social") != std::string::npos)   s.studioLinks[prefix + "social"] = base + "/social";
    }
    s.studioLinks["page3.link"] = studios + "/spitfire/channel";
    s.studioLinks["page4.link"] = studios + "/spitfire/sessions";
    s.studioLinks["page7.link"] = studios + "/echo-bar";
    s.studioLinks["page10.link"] = studios + "/echo-bar";
    s.studioLinks["page12.link"] = studios + "/echo-bar-b/engineer";
    return s;
}

// The copy is made before the guard is released, so a later replace leaves it unchanged.
Settings Settings::current()
{
    std::lock_guard<std::mutex> guard (settingsLock());
    return settingsInForce();
}

void Settings::replace (const Settings& newSettings)
{
    std::lock_guard<std::mutex> guard (settingsLock());
    settingsInForce() = newSettings;
}

// Reads the build constant directly, so replace does not affect it. sizeof counts the closing
// null, hence 23 for 22 characters.
const char* callerIdentityText() noexcept
{
    static_assert (sizeof (build::callerIdentity) == 23, "the caller-identity text has 22 characters");
    return build::callerIdentity;
}
} // namespace tavrel
