#include "tavrel/service/ServiceProtocol.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"


namespace kestrane
{
namespace
{
juce::var makeObject()
{
    return juce::var (new juce::DynamicObject());
}

void set (juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

juce::var makeProductInfo()
{
    auto info = makeObject();
    set (info, "product_name", protocol::productName);
    set (info, "product_version", protocol::productVersion);
    return info;
}

juce::String quoted (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}
} // namespace

ReplyFields readReplyFields (const ServiceReply& reply)
{
    ReplyFields fields;
    if (isJsonObject (reply))
    {
        fields.execId = reply.getProperty ("exec_id", {}).toString();
        fields.status = (int) reply.getProperty ("status_code", {});
        fields.returnCode = (int) reply.getProperty ("return_code", {});
        fields.message = reply.getProperty ("message", {}).toString();
    }
    return fields;
}

juce::String serviceRequestAddress (const juce::String& pathWithClientName)
{
    auto base = juce::String (tavrel::Settings::current().serviceBaseUrl).trim();
    if (base.isEmpty())
        return {};
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);
    auto path = pathWithClientName;
    while (path.startsWithChar ('/'))
        path = path.substring (1);
    return base + "/" + path;
}

std::unique_ptr<juce::InputStream> openServiceStream (const juce::String& pathWithClientName, const juce::String& body,
                                                      int& httpStatus, const std::atomic<bool>* cancel)
{
    httpStatus = 0;
    const auto address = serviceRequestAddress (pathWithClientName);
    if (address.isEmpty())
        return nullptr; // no service configured: nothing is sent

    transport::HttpRequest request;
    request.url = address;
    request.post = true;
    request.body = body.toStdString();
    // The encoding header goes through the transport so that a compressed reply is also decoded.
    request.headers = { protocol::userAgentHeader, protocol::contentTypeHeader };
    request.acceptEncoding = "gzip, deflate";
    request.timeoutMs = tavrel::Settings::current().requestTimeoutMs;
    request.maxBytes = protocol::maxReplyBytes;
    request.maxRedirects = protocol::maxRedirects;
    request.cancel = cancel;

    auto response = transport::performRequest (request);
    httpStatus = response.status;
    if (! response.opened || ! response.complete)
        return nullptr;
    return std::make_unique<juce::MemoryInputStream> (std::move (response.body));
}

bool isJsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (c == '\\')
            {
                ++p;
                if (p.isEmpty())
                    break;
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == '}' || c == ']')
        {
            --depth;
        }
    }
    return true;
}

ServiceReply postServiceRequest (const juce::String& path, const juce::String& body, const std::atomic<bool>* cancel)
{
    int httpStatus = 0;
    auto stream = openServiceStream (path + protocol::clientName, body, httpStatus, cancel);
    if (stream == nullptr)
        return {};

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);
    stream.reset();
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
        return {};
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    if (! isJsonNestingWithin (text, protocol::maxReplyNesting))
        return {};

    auto reply = juce::JSON::parse (text);
    if (auto* object = reply.getDynamicObject(); object != nullptr && ! object->hasProperty ("status_code"))
        object->setProperty ("status_code", httpStatus);
    return reply;
}

juce::var makeEnableObject()
{
    auto o = makeObject();
    set (o, "enable", 1);
    return o;
}

juce::var makeUpdateInfo()
{
    auto params = makeObject();
    set (params, "resolution", "default");
    set (params, "netcdf4_version", "4.3.3.1");
    auto o = makeObject();
    set (o, "update", 1);
    set (o, "params", params);
    return o;
}

juce::var makeOrvanteUpdateCheck (const UserRecord& record)
{
    auto params = makeObject();
    set (params, "current_orvante_id", record.orvante_id);
    set (params, "current_hrtf_id", record.hrtf_id);
    set (params, "current_img_id", record.img_id);
    auto o = makeObject();
    set (o, "enable", 1);
    set (o, "params", params);
    return o;
}

juce::String makeRequestBodyText (const juce::String& userId, const juce::String& otp, bool withDevice,
                                  bool withCredential, bool fetchUserHrtf, bool checkSoftwareUpdate,
                                  bool requestUpdate, const UserRecord& record)
{
    auto body = makeObject();
    set (body, "client_key", juce::String (tavrel::Settings::current().clientKey));
    set (body, "product_info", makeProductInfo());

    if (userId.isNotEmpty())
    {
        auto user = makeObject();
        set (user, "user_id", userId);
        if (otp.isNotEmpty())
            set (user, "otp", otp);
        set (body, "user_info", user);
    }
    if (withDevice)
    {
        auto device = makeObject();
        set (device, "device_id", makeDeviceId());
        set (body, "device_info", device);
    }
    if (withCredential)
    {
        auto cred = makeObject();
        set (cred, "type", "otp");
        set (body, "cred_info", cred);
    }
    if (fetchUserHrtf)
        set (body, "user_hrtf_info_fetch", makeEnableObject());
    if (checkSoftwareUpdate)
    {
        auto check = makeObject();
        set (check, "enable", 1);
        set (check, "product_name", protocol::productName);
        set (check, "product_version", protocol::productVersion);
        set (body, "software_update_check", check);
    }
    if (requestUpdate)
        set (body, "update_info", makeUpdateInfo());
    if (record.img_id.isNotEmpty())
        set (body, "orvante_update_check", makeOrvanteUpdateCheck (record));

    return juce::JSON::toString (body, false, 15);
}

ServiceReply buildRequestBody (const juce::String& path, const juce::String& userId, const juce::String& otp,
                               bool withDevice, bool withCredential, bool fetchUserHrtf, bool checkSoftwareUpdate,
                               bool requestUpdate, const UserRecord& record, const std::atomic<bool>* cancel)
{
    const auto text = makeRequestBodyText (userId, otp, withDevice, withCredential, fetchUserHrtf,
                                           checkSoftwareUpdate, requestUpdate, record);
    return postServiceRequest (path, text, cancel);
}

juce::String makeResourcesBody (const juce::String& userId, const juce::String& catalogueVersion)
{
    // Written by hand: the framework's one-line form puts blanks after ':' and ','.
    const auto key = juce::String (tavrel::Settings::current().clientKey);
    return "{\"client_key\":" + quoted (key)
           + ",\"product_info\":{\"product_name\":" + quoted (protocol::productName)
           + ",\"product_version\":" + quoted (protocol::productVersion) + "}"
           + ",\"device_info\":{\"device_id\":" + quoted (makeDeviceId()) + "}"
           + ",\"user_info\":{\"user_id\":" + quoted (userId) + ",\"user_language\":" + quoted ("en") + "}"
           + ",\"resource_info\":{\"static_file_info\":{\"current_version\":{\"headphones\":"
           + quoted (catalogueVersion) + "}}}}";
}

juce::String serviceErrorText (int status, const juce::String& supportId)
{
    const juce::String address (tavrel::Settings::current().supportAddress);
    switch (status)
    {
        case 400: return "Invalid request. Please contact support at " + address + ". Your support ID is : " + supportId;
        case 401: return "User authentication error. Please contact support at " + address + ". \nYour support ID is : " + supportId;
        case 403: return "Unauthorized product. Please contact support at " + address + ". Your support ID is : " + supportId;
        case 500: return "Internal server error. Please contact support at " + address + ". Your support ID is : " + supportId;
        default:  return {};
    }
}

juce::String buildHelpUrl (const juce::String& userId, const juce::String& hrtfId)
{
    auto address = juce::String (tavrel::Settings::current().helpUrl);
    if (! address.containsChar ('?'))
        address << '?';
    else if (! address.endsWithChar ('?') && ! address.endsWithChar ('&'))
        address << '&';

    // The values are escaped: an id holding '&', '#' or '=' must not add or change parameters.
    auto escaped = [] (const juce::String& value) { return juce::URL::addEscapeChars (value, true, false); };
    return address + "product_name=" + escaped (protocol::helpProductName)
           + "&product_version=" + escaped (protocol::productVersion)
           + "&client_name=" + escaped (protocol::clientName)
           + "&user_id=" + escaped (userId)
           + "&hrtf_id=" + escaped (hrtfId);
}
} // namespace kestrane
