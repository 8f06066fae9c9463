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

    const juce::URL url (address);
    const auto host = url.getDomain();
    if (host.isEmpty() || host.startsWithChar ('.') || host.containsAnyOf ("@/"))
        return {};
    return url;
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
