#include "tavrel/platform/Settings.h"
#include "tavrel/platform/BuildSettings.h"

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
    s.makerUrl = build::makerUrl;
    s.helpUrl = build::helpUrl;
    s.supportUrl = build::supportUrl;
    s.productUrl = build::productUrl;
    s.studiosUrl = build::studiosUrl;
    s.tutorialUrl = build::tutorialUrl;
    s.partnerUrl = build::partnerUrl;
    return s;
}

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

const char* callerIdentityText() noexcept
{
    static_assert (sizeof (build::callerIdentity) == 23, "the caller-identity text has 22 characters");
    return build::callerIdentity;
}
} // namespace tavrel
