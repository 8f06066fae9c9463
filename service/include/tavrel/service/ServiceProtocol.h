// How the service client talks to the personalisation service: addresses, request bodies, replies and
// the texts of the service's error statuses. Every function blocks until its reply has arrived or
// the request has failed; none keeps state, so several requests may run at once.
#pragma once

#include "tavrel/store/UserRecord.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestrane
{
/** The reply body as a JSON value; an empty value when no connection was made or the body was not
    a JSON object or list that can be read safely (see parseServiceReply). */
using ServiceReply = juce::var;

namespace endpoint
{
inline constexpr const char* credentialGenerator = "credential-generator/v1.0?client_name=";
inline constexpr const char* userLogin = "user-login/v1.0?client_name=";
inline constexpr const char* statusCheck = "status-check/v1.0?client_name=";
inline constexpr const char* qrCodeGenerator = "qr-code-generator/v1.0?client_name=";
inline constexpr const char* pullClient = "pull-client/v1.1?client_name=";
inline constexpr const char* resources = "v1.0/resources?client_name=";
inline constexpr const char* studioVideos = "v1.0/studios/videos?client_name=";
} // namespace endpoint

namespace protocol
{
inline constexpr const char* clientName = "vormel_orvante_library";
inline constexpr const char* userAgentHeader = "User-Agent: sollax_orvante";
inline constexpr const char* contentTypeHeader = "Content-Type: application/json";
inline constexpr const char* acceptEncodingHeader = "Accept-Encoding: gzip, deflate";
inline constexpr const char* productName = "OrvanteLibrary";
inline constexpr const char* productVersion = "2.3.0";
inline constexpr const char* helpProductName = "Tavrel";
inline constexpr int maxRedirects = 5;
/** Replies larger than this are not read (a JSON reply of the service is a few kilobytes). */
inline constexpr long long maxReplyBytes = 4 * 1024 * 1024;
/** JSON nested deeper than this is not parsed (the parser recurses once per level). */
inline constexpr int maxReplyNesting = 64;
} // namespace protocol

/** The common fields of a reply: status and return code -1 and empty texts unless the reply is an
    object, whose absent keys then read as 0 or empty (a code that is not a whole number within the
    32-bit range reads as absent). -1 in both means that no usable reply came. */
struct ReplyFields
{
    juce::String execId;
    int status = -1;
    int returnCode = -1;
    juce::String message;

    bool replied() const noexcept { return ! (status == -1 && returnCode == -1); }
};

ReplyFields readReplyFields (const ServiceReply& reply);

/** A reply value as a 32-bit integer: only a whole number within that range; nothing for anything
    else (a fraction, a number out of range or not finite, a text, a flag, null, a list, an object). */
std::optional<int> replyInteger (const juce::var& value);

/** The integer under the key of a reply object, or whenAbsent when the value is not an object, the
    key is missing, or its value is not such an integer. */
int readReplyInteger (const juce::var& object, const juce::Identifier& key, int whenAbsent);

/** True for a JSON object (the framework's var also calls a list an object). */
inline bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

/** True when the settings name a service. Without a base URL (the build's default) no request is
    ever sent, and every request reads as "no usable reply" although no connection was tried. */
bool isServiceConfigured();

/** What the window says when a request got no usable reply: the connection text, unless the build
    names no service at all, when the connection is not the cause (noReplyText chooses). */
inline constexpr const char* offlineText
    = "Thank you for using Vormel Tavrel+. Please check your internet connection to continue";
inline constexpr const char* noServiceText = "This build of Vormel Tavrel+ has no personalisation service configured.";
juce::String noReplyText();

/** The request address: the base URL in the settings and the path (with the client name) joined
    by a single "/". Empty when no base URL is set. */
juce::String serviceRequestAddress (const juce::String& pathWithClientName);

/** Opens the request: a POST of the body to the address of the path (with the client name), with
    the service's headers, time-out and redirect limit. Nothing when no reply could be had (no base
    URL, no connection, not https, time-out, too many redirects, cut short, over the size cap,
    cancelled). httpStatus receives the HTTP status. */
std::unique_ptr<juce::InputStream> openServiceStream (const juce::String& pathWithClientName, const juce::String& body,
                                                      int& httpStatus, const std::atomic<bool>* cancel = nullptr);

/** Reads the bytes of a reply body as the client takes them: at most maxReplyBytes of valid UTF-8
    that isReplyTextSafeToParse accepts, parsed as JSON. An object whose status_code is absent or not
    an integer (see replyInteger) gets the HTTP status as its status_code. An empty value ("no usable
    reply") for anything else. Touches neither network nor files. */
ServiceReply parseServiceReply (const void* data, size_t size, int httpStatus);

/** Posts the body to the endpoint path (the client name is added here) and parses the reply with
    parseServiceReply. */
ServiceReply postServiceRequest (const juce::String& path, const juce::String& body,
                                 const std::atomic<bool>* cancel = nullptr);

/** The JSON text of a request body (the items of buildRequestBody, in their order). */
juce::String makeRequestBodyText (const juce::String& userId, const juce::String& otp, bool withDevice,
                                  bool withCredential, bool fetchUserHrtf, bool checkSoftwareUpdate,
                                  bool requestUpdate, const UserRecord& record);

/** Builds the body, posts it to the path and returns the reply. */
ServiceReply buildRequestBody (const juce::String& path, const juce::String& userId, const juce::String& otp,
                               bool withDevice, bool withCredential, bool fetchUserHrtf, bool checkSoftwareUpdate,
                               bool requestUpdate, const UserRecord& record,
                               const std::atomic<bool>* cancel = nullptr);

juce::var makeEnableObject();
juce::var makeUpdateInfo();
juce::var makeOrvanteUpdateCheck (const UserRecord& record);

/** The body of the resources request, on one line without blanks, every value a JSON string. */
juce::String makeResourcesBody (const juce::String& userId, const juce::String& catalogueVersion);

/** The text for the service's statuses 400, 401, 403 and 500 followed by the support id; empty for
    any other status. */
juce::String serviceErrorText (int status, const juce::String& supportId);

/** The address of the service's help page for a user and HRTF; the values are escaped. */
juce::String buildHelpUrl (const juce::String& userId, const juce::String& hrtfId);

/** True when the framework's JSON parser reads the text without an error, nesting objects and lists
    at most maxDepth deep (it recurses once per level), and meets no number whose digits overflow its
    integer accumulators. Follows that parser's grammar (both quote kinds and their escapes included),
    except that a minus sign must be followed by a digit: the parser reads whatever follows as one,
    past the end of the text when nothing does. */
bool isReplyTextSafeToParse (const juce::String& text, int maxDepth);
} // namespace kestrane
