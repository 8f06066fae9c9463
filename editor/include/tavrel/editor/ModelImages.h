// The pictures of downloaded headphone models, decoded for the window from the bytes their libraries hold.
#pragma once

#include "tavrel/engine/AssetAccess.h"

#include <juce_graphics/juce_graphics.h>

/** Image `index` of a loaded model library, decoded through the framework's image cache (so a picture
    shown in several places is decoded once); a null image when the library is not loaded or has no
    such image. Adds no entry for an unknown name. */
juce::Image getModelImage (const AssetAccess& assets, const juce::String& fileName, int index);
