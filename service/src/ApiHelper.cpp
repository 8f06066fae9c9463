#include "tavrel/service/ApiHelper.h"

namespace kestrane
{
// The service worker, the stored catalogue file and the library updates come with the service client;
// until then the client holds an empty catalogue and never contacts the service.

ApiHelper::ApiHelper (PersistenceManager* s, AssetAccess* a, HeadphoneResourceListener* r)
    : store (s), assets (a), resourceListener (r)
{
    for (int i = 0; i < 9; ++i)
        videoUrls.add ({});

    if (resourceListener != nullptr)
        resourceListener->headphoneResourcesChanged (getCatalogue());
}

ApiHelper::~ApiHelper()
{
    stopTimer();
}

int ApiHelper::getDefaultIntensity() const
{
    const juce::ScopedLock sl (lock);
    return catalogue.clarity_default;
}

HeadphoneCatalogue ApiHelper::getCatalogue() const
{
    const juce::ScopedLock sl (lock);
    return catalogue;
}

void ApiHelper::setStatusListener (StatusCheckListener* listener)
{
    const juce::ScopedLock sl (lock);
    statusListener = listener;
}

void ApiHelper::timerCallback() {}
} // namespace kestrane
