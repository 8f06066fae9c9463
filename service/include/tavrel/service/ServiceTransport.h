// The service client's HTTPS transport: one request over libcurl with the limits the client relies on
// (HTTPS only, redirects included; a bounded number of redirects; a total deadline; a cap on the bytes
// received; cancellation while the request is under way).
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <vector>

namespace kestrane::transport
{
/** Settings of the transport that are not part of the system's settings. */
struct TransportSettings
{
    /** A file of extra trusted certificate authorities (tests with a throw-away authority); empty:
        the system's store alone. Verification of the peer and its name is never turned off. */
    std::string caFile;

    /** The total deadline of one download (each attempt). */
    int downloadTimeoutMs = 300000;

    static TransportSettings current();
    static void replace (const TransportSettings& newSettings);
};

/** The https form of an address: "http://" is upgraded to "https://", an https address is returned
    unchanged, and any other scheme (file:, ftp:, none) gives an empty text, which is never fetched. */
juce::String secureUrl (const juce::String& url);

struct HttpRequest
{
    juce::String url;
    bool post = false;
    std::string body;                   // POST data
    std::vector<std::string> headers;   // "Name: value" lines
    std::string acceptEncoding;         // non-empty: sent as Accept-Encoding, and replies are decoded
    int timeoutMs = 60000;              // total deadline, connection included
    long long maxBytes = 4 * 1024 * 1024; // reported length and received bytes above this fail
    int maxRedirects = 5;
    const std::atomic<bool>* cancel = nullptr; // when it becomes true the transfer is abandoned
};

struct HttpResponse
{
    /** The final reply's status line and headers arrived (what a stream that opened means). */
    bool opened = false;
    /** The body arrived whole. */
    bool complete = false;
    int status = 0;
    /** The length that the server announced, -1 when it announced none. */
    long long reportedLength = -1;
    juce::MemoryBlock body;
};

/** Runs one request to its end; never throws. Nothing is sent when the address is not https (after
    the upgrade of plain-web addresses) or the cancel flag is already set. */
HttpResponse performRequest (const HttpRequest& request);
} // namespace kestrane::transport
