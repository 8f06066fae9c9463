// The window's size from the display it opens on.
#pragma once

namespace juce
{
class Displays;
}

struct EditorSize
{
    int displayHeight = 0; // the usable height in logical pixels at 96 dpi; 0 without a usable display
    bool isCompact = true;
    int studioHeight = 160;
    int totalHeight = 480;

    /** Studio heights below this open with the controls hidden. */
    static constexpr int controlsHiddenBelowStudioHeight = 357;
    /** The studio menu below the studio picture. */
    static constexpr int menuHeight = 320;

    bool opensWithControlsHidden() const noexcept { return isCompact && studioHeight < controlsHiddenBelowStudioHeight; }

    /** The size for a display of a usable height, scale and dpi; a display of dpi 0 (or none) counts as a
        height of 0. */
    static EditorSize forDisplay (bool haveDisplay, int usableHeight, double scale, double dpi);

    /** The size for the primary display, read on a thread that holds the message-manager lock (the message
        thread or a host's thread building the window); 0 elsewhere or without a display. */
    static EditorSize forPrimaryDisplay();
};
