// The page control: the On/Off switch in both selections, the page row with three and with seven pages,
// and buttons under the mouse and pressed.
#include "../Scenes.h"

#include "tavrel/widgets/PageControl.h"

namespace
{
// Each pair in states is a button index, counted from 0, and the state it gets. An index has to be
// below PageControl::maxPages, as it is not checked.
std::unique_ptr<PageControl> pages (int count, std::initializer_list<std::pair<int, int>> states = {})
{
    auto control = std::make_unique<PageControl> (480);
    control->pageCount = count;
    for (int i = 0; i < PageControl::maxPages; ++i)
        control->buttons[(size_t) i]->setVisible (i < count);
    // 20 pixels a page plus 49: three pages make 109, seven make 189.
    control->setSize (count * 20 + 49, 23); // as its owner keeps it
    // Every pair first clears the selected button, even if its own state is hovered or pressed, so
    // those pictures show no selected page. Of several selected pairs, only the last would stay
    // selected.
    for (const auto& [index, state] : states)
    {
        for (auto& button : control->buttons)
            if (state == PageButton::selected)
                button->state = PageButton::normal;
        control->buttons[(size_t) index]->state = state;
    }
    return control;
}

// Sets both buttons, so exactly one is selected whatever the control started with.
std::unique_ptr<PageControl> onOff (bool on)
{
    auto control = std::make_unique<PageControl> (480, juce::StringArray { "On", "Off" });
    control->buttons[0]->state = on ? PageButton::selected : PageButton::normal;
    control->buttons[1]->state = on ? PageButton::normal : PageButton::selected;
    return control;
}

snapshot::Add add { "widgets/page-control", "Zantomi switch On and Off, pages 3 and 7, hovered and pressed page buttons", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (520, 200);
    sheet->place (onOff (true), 20, 30, "switch: On selected");
    sheet->place (onOff (false), 200, 30, "switch: Off selected");
    sheet->place (pages (3), 20, 80, "3 pages");
    // Index 3 is the fourth button, hence page 4 in the caption.
    sheet->place (pages (7, { { 3, PageButton::selected } }), 200, 80, "7 pages, page 4 selected");
    sheet->place (pages (3, { { 1, PageButton::hovered } }), 20, 140, "page 2 under the mouse");
    sheet->place (pages (3, { { 2, PageButton::pressed } }), 200, 140, "page 3 pressed");
    return sheet;
} };
} // namespace
