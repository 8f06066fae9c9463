// What the window's widgets need of the asset library: its stored images and path records, by id.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavrel::widgets
{
/** The asset library's image look-up as the widgets see it. The layer that owns the library access
    implements it; the widgets never load or free a library themselves. */
class AssetLookup
{
public:
    virtual ~AssetLookup() = default;

    struct Bytes
    {
        const char* data = nullptr; // owned by the library, valid while it stays loaded
        int size = 0;
    };

    /** The stored bytes of image or path record `id` (a PNG, or the framework's path data); null when the
        library or the id is missing. */
    virtual Bytes getAssetBytes (int id) const = 0;

    /** Image `id` decoded through the framework's image cache; a null image when there is none. */
    juce::Image getImage (int id) const;

    /** Path record `id`; an empty path when there is none. */
    juce::Path getPath (int id) const;
};

/** A look-up that finds nothing: widgets built without the asset library draw without its images. */
class NoAssets final : public AssetLookup
{
public:
    Bytes getAssetBytes (int) const override { return {}; }
};
} // namespace tavrel::widgets
