// The widgets' view of the asset library, over the engine's asset access.
#pragma once

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/widgets/AssetLookup.h"

class AssetAccessLookup final : public tavrel::widgets::AssetLookup
{
public:
    /** The access must outlive this look-up (the processor owns both the access and the window). */
    explicit AssetAccessLookup (const AssetAccess& assets) : assets (assets) {}

    Bytes getAssetBytes (int id) const override;

private:
    const AssetAccess& assets;
};
