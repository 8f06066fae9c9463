/*
 * Opens web addresses in the default browser, or passes them to a replacement set with
 * setAddressOpener. openOutsideAddress lets through only what outsideAddress accepts, an https
 * address with a host, while openSettingAddress merely trims its text and refuses an empty one.
 */
#include "tavrel/widgets/LinkOpener.h"

#include <mutex>

namespace tavrel::widgets
{
namespace
{
std::mutex openerLock;
std::function<void (const juce::URL&)>& opener()
{
    static std::function<void (const juce::URL&)> instance;
    return instance;
}

bool open (const juce::URL& url)
{
    // Copied under the lock but called after its release: a replacement that itself calls
    // setAddressOpener would otherwise deadlock.
    std::function<void (const juce::URL&)> replaced;
    {
        const std::lock_guard<std::mutex> lock (openerLock);
        replaced = opener();
    }
    if (replaced)
    {
        replaced (url);
        return true;
    }
    return url.launchInDefaultBrowser();
}
} // namespace

juce::URL outsideAddress (const juce::String& text)
{
    auto address = text.trim();
    if (address.isEmpty() || address.containsAnyOf (" \t\r\n\"<>\\"))
        return {};
    if (address.startsWithIgnoreCase ("http://"))
        address = "https://" + address.substring (7);
    if (! address.startsWithIgnoreCase ("https://"))
        return {};

    // The host is what follows "https://" up to the first '/', '?' or '#': never empty, never starting
    // with a dot.
    const auto rest = address.substring (8);
    // Each cut keeps the whole text when its character is absent: "a.b?x/y" becomes "a.b?x", then
    // "a.b".
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false);
    if (host.isEmpty() || host.startsWithChar ('.'))
        return {};
    return juce::URL (address);
}

bool openOutsideAddress (const juce::String& text)
{
    const auto url = outsideAddress (text);
    if (url.isEmpty())
        return false;
    return open (url);
}

bool openSettingAddress (const juce::String& address)
{
    if (address.trim().isEmpty())
        return false;
    return open (juce::URL (address.trim()));
}

void setAddressOpener (std::function<void (const juce::URL&)> replacement)
{
    const std::lock_guard<std::mutex> lock (openerLock);
    opener() = std::move (replacement);
}
} // namespace tavrel::widgets
