/*
 * Builds the JSON requests, sends them through the transport and turns the answers into reply
 * objects. A request passes from buildRequestBody through makeRequestBodyText and
 * postServiceRequest to openServiceStream; the bytes that return go to parseServiceReply, where
 * ReplyTextScan must accept the text before the JSON parser gets it. No configured service, an
 * unfinished transfer and unacceptable text all end as an empty reply, so callers test the reply
 * instead of handling errors. The settings are read again at each use, so a change applies from
 * the next request on.
 */
#include "tavrel/service/ServiceProtocol.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/WholeNumber.h"

#include <limits>

namespace kestrane
{
namespace
{
// The var holds a counted reference to the new object; copies of the var share that object instead
// of duplicating it.
juce::var makeObject()
{
    return juce::var (new juce::DynamicObject());
}

// The var must come from makeObject(), since getDynamicObject() gives null for other kinds of
// value.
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

// Adds the surrounding quotes and the escapes, so the result can be pasted into hand-written JSON
// as a complete value.
juce::String quoted (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

/** Walks a text the way the framework's JSON parser (JSONParser in juce_JSON.cpp) does, step by step
    and with the same character tests, without building anything: it fails wherever that parser
    fails, so the depth it measures is the depth that parser recurses to. Its own recursion stops at
    the depth limit. */
class ReplyTextScan
{
public:
    // The outermost container has depth 1 and the limit is inclusive: with a limit of 2, [[1]]
    // passes and [[[1]]] fails.
    ReplyTextScan (juce::String::CharPointerType text, int depthLimit) : p (text), maxDepth (depthLimit) {}

    /** The parser's entry point: an object, a list, or blanks only. Nothing after the outer value is read. */
    bool document()
    {
        skipWhitespace();
        if (matchIf ('{'))
            return object (1);
        if (matchIf ('['))
            return list (1);
        // Blank text passes, but a bare number, word or string as the outer value does not.
        return isEnd();
    }

private:
    using Char = juce::juce_wchar;

    /** The number reader keeps the exponent in an int: far beyond any double, refuse it before that overflows. */
    static constexpr int maxExponent = 100'000'000;

    // The one reading position, shared by all the functions below. When an object, list, value,
    // string or number fails, the whole scan fails, so they need not put it back.
    juce::String::CharPointerType p;
    const int maxDepth;

    void skipWhitespace() { p = p.findEndOfWhitespace(); }
    bool isEnd() const { return *p == 0; }

    // Never steps past the end: the parser fails on every end it reads, except after a number,
    // where it steps back.
    Char readChar()
    {
        const auto c = *p;
        if (c != 0)
            ++p;
        return c;
    }

    // Moves on only when the character matches, so a caller can test for another one at the same
    // place.
    bool matchIf (char c)
    {
        if (*p != (Char) c)
            return false;
        ++p;
        return true;
    }

    // value() has already read the first letter. What follows the word is left to the caller:
    // "truex" passes here, then fails in object() or list(), which want a comma or a closing
    // bracket.
    bool matchWord (const char* rest)
    {
        while (*rest != 0)
            if (! matchIf (*rest++))
                return false;
        return true;
    }

    // Starts just behind the '{'. The depth is that of this object and goes to value() unchanged,
    // which adds one only for a container inside it.
    bool object (int depth)
    {
        if (depth > maxDepth)
            return false;
        for (;;)
        {
            skipWhitespace();
            const auto c = readChar();
            // Tested at the top of every round, therefore also after a comma: {"a":1,} is
            // accepted, while {,} fails because a comma is not a quote.
            if (c == '}')
                return true;
            if (c != '"')
                return false; // the end, or a name not in double quotes

            bool nameIsEmpty = true;
            if (! string ('"', nameIsEmpty) || nameIsEmpty)
                return false; // the parser takes no empty property name
            skipWhitespace();
            if (readChar() != ':' || ! value (depth))
                return false;
            skipWhitespace();
            // After a value only a comma starts another round; anything else must be the closing
            // brace.
            if (! matchIf (','))
                return matchIf ('}');
        }
    }

    bool list (int depth)
    {
        if (depth > maxDepth)
            return false;
        for (;;)
        {
            skipWhitespace();
            // As in object(), a comma before the closing bracket is accepted: [1,] passes, but [,]
            // fails in value().
            if (matchIf (']'))
                return true;
            if (isEnd() || ! value (depth))
                return false;
            skipWhitespace();
            if (! matchIf (','))
                return matchIf (']');
        }
    }

    bool value (int depth)
    {
        skipWhitespace();
        // Kept because the switch reads the first character, whereas number() wants to read the
        // first digit itself.
        const auto start = p;
        bool textIsEmpty = true; // allowed here: only a property name must not be empty
        switch (readChar())
        {
            case '{':  return object (depth + 1);
            case '[':  return list (depth + 1);
            case '"':  return string ('"', textIsEmpty);
            case '\'': return string ('\'', textIsEmpty);
            case '-':
                // Blanks may stand between the sign and the digits, so "- 5" passes and "-.5" does
                // not. The sign is not handed on: number() checks the magnitude against the
                // positive range, which refuses even the lowest 64-bit integer when written out.
                skipWhitespace();
                return p.isDigit() && number();
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                p = start;
                return number();
            case 't':  return matchWord ("rue");
            case 'f':  return matchWord ("alse");
            case 'n':  return matchWord ("ull");
            default:   return false;
        }
    }

    // Starts behind the opening quote. The caller sets isEmpty to true beforehand; it is cleared
    // by the first character and stays true for "".
    bool string (Char quote, bool& isEmpty)
    {
        for (;;)
        {
            auto c = readChar();
            if (c == quote)
                return true;
            if (c == '\\')
            {
                // The character behind a backslash skips the quote test above, so an escaped quote
                // does not end the string.
                c = readChar();
                if (c == 'u')
                {
                    c = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        const int digit = juce::CharacterFunctions::getHexDigitValue (readChar());
                        if (digit < 0)
                            return false;
                        c = (c << 4) + digit;
                    }
                }
            }
            if (c == 0)
                return false; // the end of the text, or an escaped zero
            isEmpty = false;
        }
    }

    /** From the first digit: the parser adds up the digits in front of any fraction or exponent in a
        signed 64-bit integer, then hands a number with either to the framework's number reader. */
    bool number()
    {
        const auto start = p;
        auto whole = (juce::int64) (readChar() - '0');
        for (;;)
        {
            const auto beforeChar = p;
            const auto c = readChar();
            const int digit = (int) c - '0';
            if (juce::isPositiveAndBelow (digit, 10))
            {
                // Tested before the multiplication, because signed overflow is undefined. After
                // 922337203685477580 a 7 just fits, as (max - 7) / 10 is that same number; an 8 is
                // refused.
                if (whole > (std::numeric_limits<juce::int64>::max() - digit) / 10)
                    return false;
                whole = whole * 10 + digit;
                continue;
            }
            if (c == 'e' || c == 'E' || c == '.')
            {
                // Back to the first digit, so that 12.5 is read again as a whole. The digits
                // before the point have passed the 64-bit test by then, so an integer part too
                // long for it fails even with a fraction behind it.
                p = start;
                return decimalNumber();
            }
            if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                // The character that ends the number is put back, since object() or list() has to
                // see the comma or bracket.
                p = beforeChar;
                return true;
            }
            return false;
        }
    }

    /** What the framework's number reader takes from a digit on: digits with at most one point,
        then an exponent only when it has digits. */
    bool decimalNumber()
    {
        // A second point ends the digits without an error here: 1.2.3 stops behind 1.2, and the
        // caller then fails on the point that is left.
        for (bool point = false;;)
        {
            if (p.isDigit())
                ++p;
            else if (! point && *p == '.')
            {
                ++p;
                point = true;
            }
            else
                break;
        }
        if (*p != 'e' && *p != 'E')
            return true;

        const auto startOfExponent = p;
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        const auto startOfDigits = p;
        for (int exponent = 0; p.isDigit(); ++p)
        {
            exponent = exponent * 10 + ((int) *p - '0');
            // Checked after every digit, so the value before a step is at most 100,000,000 and the
            // step yields at most 1,000,000,009, which fits an int.
            if (exponent > maxExponent)
                return false;
        }
        // An exponent without digits is not part of the number. For "1e+" the position returns to
        // the 'e', which the caller refuses.
        if (p == startOfDigits)
            p = startOfExponent;
        return true;
    }
};
} // namespace

std::optional<int> replyInteger (const juce::var& value)
{
    return tavrel::store::wholeNumber (value);
}

// whenAbsent also stands in for a value that replyInteger() does not accept. An object argument
// that is no object is allowed, since getProperty() then returns its default.
int readReplyInteger (const juce::var& object, const juce::Identifier& key, int whenAbsent)
{
    return replyInteger (object.getProperty (key, {})).value_or (whenAbsent);
}

// A reply that is not an object leaves the fields as ReplyFields sets them up.
ReplyFields readReplyFields (const ServiceReply& reply)
{
    ReplyFields fields;
    if (isJsonObject (reply))
    {
        fields.execId = reply.getProperty ("exec_id", {}).toString();
        fields.status = readReplyInteger (reply, "status_code", 0);
        fields.returnCode = readReplyInteger (reply, "return_code", 0);
        fields.message = reply.getProperty ("message", {}).toString();
    }
    return fields;
}

// Trims just as serviceRequestAddress() does, so both agree that an address made of blanks means
// no service.
bool isServiceConfigured()
{
    return juce::String (tavrel::Settings::current().serviceBaseUrl).trim().isNotEmpty();
}

juce::String noReplyText()
{
    return isServiceConfigured() ? offlineText : noServiceText;
}

juce::String serviceRequestAddress (const juce::String& pathWithClientName)
{
    auto base = juce::String (tavrel::Settings::current().serviceBaseUrl).trim();
    if (base.isEmpty())
        return {};
    // All slashes at the joint are removed and one is put in: "base//" and "/status" give
    // "base/status".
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
    // Cleared first, so the caller reads 0 and no older value when nothing is sent.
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
    // A body that was cut short is dropped whole instead of being parsed in part; httpStatus still
    // holds what the transport reported.
    if (! response.opened || ! response.complete)
        return nullptr;
    return std::make_unique<juce::MemoryInputStream> (std::move (response.body));
}

// Has to come before parsing: the parser recurses once per nesting level, so the limit on depth is
// also a limit on its stack use.
bool isReplyTextSafeToParse (const juce::String& text, int maxDepth)
{
    return ReplyTextScan (text.getCharPointer(), maxDepth).document();
}

ServiceReply parseServiceReply (const void* data, size_t size, int httpStatus)
{
    if (data == nullptr || size == 0 || size > (size_t) protocol::maxReplyBytes)
        return {};
    const auto* chars = static_cast<const char*> (data);
    // Checked before the String is made, because fromUTF8 expects valid UTF-8.
    if (! juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return {};
    const auto text = juce::String::fromUTF8 (chars, (int) size);
    if (! isReplyTextSafeToParse (text, protocol::maxReplyNesting))
        return {};

    auto reply = juce::JSON::parse (text);
    // Gives readers one place to look: HTTP status 500 with the body {} becomes a reply whose
    // status_code is 500. A whole number sent by the service is kept, even if it differs from the
    // HTTP status. The object is shared with reply, so the change shows in the returned value.
    if (auto* object = reply.getDynamicObject(); object != nullptr && ! replyInteger (object->getProperty ("status_code")))
        object->setProperty ("status_code", httpStatus);
    return reply;
}

ServiceReply postServiceRequest (const juce::String& path, const juce::String& body, const std::atomic<bool>* cancel)
{
    int httpStatus = 0;
    auto stream = openServiceStream (path + protocol::clientName, body, httpStatus, cancel);
    // Covers a missing service address as well as a cancelled, failed or incomplete transfer;
    // callers cannot tell these apart from the reply.
    if (stream == nullptr)
        return {};

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);
    // The bytes have been copied out, so the stream's own copy of the body is released before
    // parsing needs more memory.
    stream.reset();
    return parseServiceReply (bytes.getData(), bytes.getSize(), httpStatus);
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

// A section that is not wanted is left out altogether, not sent empty. The otp goes inside
// user_info, so without a user id it is not sent at all.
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
    // No flag controls this section: a record with an img_id is enough to add it, so callers that
    // do not want the check pass a record without one.
    if (record.img_id.isNotEmpty())
        set (body, "orvante_update_check", makeOrvanteUpdateCheck (record));

    return juce::JSON::toString (body, false, 15);
}

// The five flags stand side by side, so swapped arguments still compile. Their order is device,
// credential, profile fetch, software check, update request.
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
    // Every value goes through quoted(), so a quote or backslash in an id cannot break the
    // structure. The four braces at the end close current_version, static_file_info, resource_info
    // and the body itself.
    return "{\"client_key\":" + quoted (key)
           + ",\"product_info\":{\"product_name\":" + quoted (protocol::productName)
           + ",\"product_version\":" + quoted (protocol::productVersion) + "}"
           + ",\"device_info\":{\"device_id\":" + quoted (makeDeviceId()) + "}"
           + ",\"user_info\":{\"user_id\":" + quoted (userId) + ",\"user_language\":" + quoted ("en") + "}"
           + ",\"resource_info\":{\"static_file_info\":{\"current_version\":{\"headphones\":"
           + quoted (catalogueVersion) + "}}}}";
}

// Other codes, such as 404, give an empty text. Only the 401 text has a line break before the
// support ID.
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
    // Leaves the address ready for a first parameter: "page" becomes "page?", "page?a=1" becomes
    // "page?a=1&", and one already ending in '?' or '&' stays as it is.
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
