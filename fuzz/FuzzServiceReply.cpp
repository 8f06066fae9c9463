// Feeds any bytes to the client as the body of a service reply and reads every field the client reads.
#include "tavrel/service/ServiceProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace
{
/** How deep objects and lists nest in a parsed value. */
int nestingOf (const juce::var& value)
{
    int deepest = 0;
    if (const auto* list = value.getArray())
        for (const auto& item : *list)
            deepest = std::max (deepest, nestingOf (item));
    else if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = std::max (deepest, nestingOf (property.value));
    else
        return 0;
    return deepest + 1;
}

void readText (const juce::var& object, const char* key)
{
    object.getProperty (key, {}).toString();
}

/** A text the scan lets through must parse, no deeper than the scan's limit; a small limit lets
    short inputs reach it. */
void checkScanAgainstParser (const uint8_t* data, size_t size)
{
    constexpr int limit = 8;
    const auto* chars = reinterpret_cast<const char*> (data);
    if (size == 0 || size > (size_t) kestrane::protocol::maxReplyBytes
        || ! juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return;
    const auto text = juce::String::fromUTF8 (chars, (int) size);
    if (! kestrane::isReplyTextSafeToParse (text, limit))
        return;
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed() || nestingOf (parsed) > limit)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kestrane;
    checkScanAgainstParser (data, size);

    const auto reply = parseServiceReply (data, size, 200);
    readReplyFields (reply);

    const auto update = reply.getProperty ("software_update_info", {});
    readReplyInteger (update, "status_code", 0);
    readReplyInteger (update, "return_code", 0);
    for (const char* key : { "download_url", "release_notes", "latest_release_version", "message" })
        readText (update, key);
    readText (update.getProperty ("os_specific_download_url", {}), "windows");

    readText (reply, "qr_image_url");

    const auto studios = reply.getProperty ("studio_video_urls", {});
    if (auto* object = studios.getDynamicObject())
        for (const auto& studio : object->getProperties())
            readText (studio.value, "watch_now_video");

    const auto headphones = reply.getProperty ("resource_info", {}).getProperty ("headphones", {});
    readText (headphones, "download_url");
    readText (headphones, "file_version");

    const auto urls = reply.getProperty ("urls", {});
    if (urls.isArray() && urls.size() > 0)
    {
        const auto last = urls[urls.size() - 1];
        readText (last, "hrtf_id");
        readText (last, "hrtf_url");
    }
    return 0;
}
