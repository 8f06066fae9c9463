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
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return forDisplay (false, 0, 1.0, 0.0);
    // A host without a screen (or a display the system reports without a size) has no primary display.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return forDisplay (false, 0, 1.0, 0.0);
    return forDisplay (true, display->userArea.getHeight(), display->scale, display->dpi);
}
