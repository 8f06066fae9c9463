/*
 * Hands the engine each catalogue entry's position, name and library file name, in catalogue
 * order.
 */
#include "tavrel/plugin/HeadphoneResourceBridge.h"

void HeadphoneResourceBridge::headphoneResourcesChanged (const HeadphoneCatalogue& catalogue)
{
    std::vector<CatalogueHeadphone> models;
    models.reserve (catalogue.entries.size());
    for (const auto& e : catalogue.entries)
        models.push_back ({ e.position, e.name, kestrane::libraryFileName (e) });
    // An empty catalogue is passed on too, as an empty list.
    engine.headphoneResourcesChanged (models);
}
