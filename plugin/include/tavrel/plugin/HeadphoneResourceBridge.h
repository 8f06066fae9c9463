// Connects the service client to the engine: the client's headphone catalogue becomes the engine's
// table of catalogue models.
#pragma once

#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/service/ApiHelper.h"

class HeadphoneResourceBridge : public kestrane::ApiHelper::HeadphoneResourceListener
{
public:
    explicit HeadphoneResourceBridge (QuivaraDSPBase& engine) : engine (engine) {}

    /** Each catalogue entry as the engine sees it: its position, its name and the file name of its
        library (the part of its address the service client accepts as a library name, else none).
        Called on the service worker thread, or in the client's constructor. */
    void headphoneResourcesChanged (const HeadphoneCatalogue& catalogue) override;

private:
    QuivaraDSPBase& engine;
};
