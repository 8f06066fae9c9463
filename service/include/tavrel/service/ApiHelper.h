// The processor's long-lived client of the personalisation service.
#pragma once

#include "tavrel/service/HeadphoneCatalogue.h"
#include "tavrel/service/PersistenceManager.h"

#include <juce_events/juce_events.h>

#include <atomic>

class AssetAccess;

namespace kestrane
{
class OnboardingListener
{
public:
    virtual ~OnboardingListener() = default;
    virtual void onboardingFinished (const juce::String& userId, bool loggedIn, bool existingUser) = 0;
};

class ApiHelper : private juce::Timer
{
public:
    class StatusCheckListener
    {
    public:
        virtual ~StatusCheckListener() = default;
        virtual void statusCheckFinished() = 0;
        virtual void headphoneCatalogueUpdated() = 0;
        virtual void presetLibraryDownloaded() = 0;
        virtual void presetLibraryDownloadStarting() = 0;
    };

    class HeadphoneResourceListener
    {
    public:
        virtual ~HeadphoneResourceListener() = default;
        virtual void headphoneResourcesChanged (const HeadphoneCatalogue& catalogue) = 0;
    };

    ApiHelper (PersistenceManager* store, AssetAccess* assets, HeadphoneResourceListener* resourceListener);
    ~ApiHelper() override;

    /** The catalogue's default HRTF intensity (6 while no catalogue was read). */
    int getDefaultIntensity() const;

    /** A copy of the catalogue in force. */
    HeadphoneCatalogue getCatalogue() const;

    void setStatusListener (StatusCheckListener* listener);

private:
    void timerCallback() override;

    PersistenceManager* store = nullptr;
    AssetAccess* assets = nullptr;
    juce::StringArray videoUrls;
    juce::String catalogueDownloadUrl, catalogueFileVersion;
    juce::StringArray catalogueTokens;
    std::atomic<bool> running { false };
    HeadphoneCatalogue catalogue;
    StatusCheckListener* statusListener = nullptr;
    HeadphoneResourceListener* resourceListener = nullptr;
    mutable juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ApiHelper)
};
} // namespace kestrane
