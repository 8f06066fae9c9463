#include "tavrel/plugin/EditorSize.h"

#include <juce_gui_basics/juce_gui_basics.h>

EditorSize EditorSize::forDisplay (bool haveDisplay, int usableHeight, double scale, double dpi)
{
    EditorSize size;
    size.displayHeight = haveDisplay && dpi > 0.0 ? (int) ((double) usableHeight * scale * 96.0 / dpi) : 0;
    size.isCompact = size.displayHeight < 960;
    size.studioHeight = size.isCompact ? juce::jmax (size.displayHeight - 480, 160) : 480;
    size.totalHeight = size.studioHeight + menuHeight;
    return size;
}

EditorSize EditorSize::forPrimaryDisplay()
{
    // A Linux VST3 host builds the window on its own thread, holding the message-manager lock, before it
    // attaches its run loop (until then the framework's own thread is the message thread): the displays
    // are read there as on the message thread. A thread without the lock does not wait for it (the
    // message thread may be waiting for that thread) and sees no display.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
        return forDisplay (false, 0, 1.0, 0.0);

    // A host without a screen (or a display the system reports without a size) has no primary display.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return forDisplay (false, 0, 1.0, 0.0);
    return forDisplay (true, display->userArea.getHeight(), display->scale, display->dpi);
}
