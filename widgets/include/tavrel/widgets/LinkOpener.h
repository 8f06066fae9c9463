// The one way the window opens a web address in the system's browser.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tavrel::widgets
{
/** The address an outside text may open: an absolute https address with a host, a plain-web (http) one
    upgraded to https; anything else (other schemes, relative paths, no host, blanks) gives an empty
    result. Links in texts from the service, the headphone catalogue and the studio pages go through it. */
juce::URL outsideAddress (const juce::String& text);

/** Opens a link from an outside text when outsideAddress accepts it; false (nothing opened) otherwise. */
bool openOutsideAddress (const juce::String& text);

/** Opens an address that is a build setting, as it is (empty does nothing). */
bool openSettingAddress (const juce::String& address);

/** Replaces what opening does (tests observe it); an empty function restores the system browser. */
void setAddressOpener (std::function<void (const juce::URL&)> opener);
} // namespace tavrel::widgets
