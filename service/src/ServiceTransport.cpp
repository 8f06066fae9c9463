/*
 * Carries out one HTTPS request per call with libcurl and reports the status, the body and how far
 * the transfer got. performRequest() turns the address into https, sets the options and drives the
 * transfer in slices, while writeBody() gathers the bytes in a Transfer on its stack. The
 * settings, guarded by a mutex, and libcurl's one-time start are the only state shared between
 * calls; handles and buffers belong to a single call, so threads can have requests under way side
 * by side.
 */
#include "tavrel/service/ServiceTransport.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

// Our own transport rather than the framework's web streams: those can neither be told which
// authorities to trust, nor limited to https across redirects, nor capped in size, nor cancelled
// while they wait for a stalled server.

namespace kestrane::transport
{
namespace
{
// Created on first use, so it is ready even for a caller that runs during static initialisation.
std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}

TransportSettings& settingsInForce()
{
    static TransportSettings settings;
    return settings;
}

// libcurl has to be initialised before its handles are made; call_once makes other threads wait
// until the first one has finished that.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// libcurl keeps a pointer to this during the transfer, so it must outlive the transfer and stay in
// place.
struct Transfer
{
    juce::MemoryBlock body;
    long long maxBytes = 0;
    bool overCap = false;
};

// Called for each piece of the body, after decompression, so the cap applies to the decoded size.
// libcurl takes any return value other than the number of bytes offered as a failure.
size_t writeBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const size_t n = size * count;
    // With a cap of 100 and 90 bytes held, a piece of 20 is refused whole, while a piece of 10
    // fits exactly.
    if ((long long) (t.body.getSize() + n) > t.maxBytes)
    {
        t.overCap = true;
        return 0; // aborts the transfer
    }
    t.body.append (data, n);
    return n;
}

struct EasyDeleter  { void operator() (CURL* c) const { curl_easy_cleanup (c); } };
struct MultiDeleter { void operator() (CURLM* m) const { curl_multi_cleanup (m); } };
struct ListDeleter  { void operator() (curl_slist* l) const { curl_slist_free_all (l); } };

bool isCancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}
} // namespace

TransportSettings TransportSettings::current()
{
    // The copy is made under the lock, so a replace() during a request does not alter what that
    // request has read.
    std::lock_guard<std::mutex> guard (settingsLock());
    return settingsInForce();
}

void TransportSettings::replace (const TransportSettings& newSettings)
{
    std::lock_guard<std::mutex> guard (settingsLock());
    settingsInForce() = newSettings;
}

juce::String secureUrl (const juce::String& url)
{
    const auto trimmed = url.trim();
    if (trimmed.startsWithIgnoreCase ("https://"))
        return trimmed;
    // Dropping the first four characters leaves "://" and the rest behind the new scheme.
    // Addresses with another scheme, or none, give an empty text, and performRequest() then sends
    // nothing.
    if (trimmed.startsWithIgnoreCase ("http://"))
        return "https" + trimmed.substring (4);
    return {};
}

HttpResponse performRequest (const HttpRequest& request)
{
    HttpResponse response;
    const auto url = secureUrl (request.url);
    if (url.isEmpty() || isCancelled (request.cancel))
        return response;

    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    if (easy == nullptr || multi == nullptr)
        return response;

    Transfer transfer;
    transfer.maxBytes = std::max (0LL, request.maxBytes);

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers] (const std::string& line)
    {
        if (auto* grown = curl_slist_append (headers.get(), line.c_str()))
        {
            // Appending returns the head of the list, which is the old pointer once the list has
            // an entry. Without the release, reset() would free the list it is about to keep. If
            // appending fails, the old list stays.
            headers.release();
            headers.reset (grown);
        }
    };
    for (const auto& h : request.headers)
        addHeader (h);
    if (request.post)
        addHeader ("Expect:"); // no 100-continue round trip

    // At least 1, because libcurl reads a timeout of 0 as no limit.
    const auto timeout = (long) std::max (1, request.timeoutMs);
    const auto caFile = TransportSettings::current().caFile;
    auto* e = easy.get();
    const auto urlText = url.toStdString();

    curl_easy_setopt (e, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (e, CURLOPT_MAXREDIRS, (long) request.maxRedirects);
    curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (! caFile.empty())
        curl_easy_setopt (e, CURLOPT_CAINFO, caFile.c_str());
    // Stops a reply whose announced length is over the cap; writeBody() enforces it for one that
    // announces no length.
    curl_easy_setopt (e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) transfer.maxBytes);
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, &transfer);
    if (headers != nullptr)
        curl_easy_setopt (e, CURLOPT_HTTPHEADER, headers.get());
    if (! request.acceptEncoding.empty())
        curl_easy_setopt (e, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding.c_str());
    if (request.post)
    {
        // The size must be set before the copy: libcurl then copies that many bytes instead of
        // stopping at the first zero byte.
        curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
        curl_easy_setopt (e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }
    else
    {
        curl_easy_setopt (e, CURLOPT_HTTPGET, 1L);
    }

    if (curl_multi_add_handle (multi.get(), e) != CURLM_OK)
        return response;

    // The transfer runs here in short slices, so that a cancel request or the deadline is noticed
    // within a few tens of milliseconds even while the server sends nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeout + 250);
    // Also set when the deadline passes. That lies 250 ms after libcurl's own timeout, 5250 ms for
    // a timeout of 5000, so libcurl normally reports the timeout first.
    bool cancelled = false;
    for (;;)
    {
        int stillRunning = 0;
        if (curl_multi_perform (multi.get(), &stillRunning) != CURLM_OK)
            break;
        if (stillRunning == 0)
            break;
        // Comes after the finished test, so a transfer that has just ended keeps its result even
        // if a cancel arrives at that moment.
        if (isCancelled (request.cancel) || std::chrono::steady_clock::now() > deadline)
        {
            cancelled = true;
            break;
        }
        curl_multi_poll (multi.get(), nullptr, 0, 25, nullptr);
    }

    // Remains in force if the loop ended on an error of the multi handle and no completion message
    // is found, so the response cannot count as complete.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    if (! cancelled)
    {
        int queued = 0;
        // Read before the handle is removed, since removal also discards its waiting messages.
        while (auto* message = curl_multi_info_read (multi.get(), &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == e)
                result = message->data.result;
    }
    curl_multi_remove_handle (multi.get(), e);

    // Bytes received so far are dropped, and the caller gets the response as it was first set up.
    if (cancelled)
        return response;

    long status = 0;
    curl_easy_getinfo (e, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo (e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

    // A reply whose headers arrived counts as opened even when its body was cut short; failures
    // before that point (no connection, certificate, too many redirects, announced size over the
    // cap) leave nothing opened.
    const bool failedBeforeBody = result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_FILESIZE_EXCEEDED
                                  || result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_COULDNT_CONNECT
                                  || result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_SSL_CONNECT_ERROR
                                  || result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_URL_MALFORMAT;
    // A status of 200 with a connection lost halfway gives opened true, complete false and the
    // part of the body that arrived. A body that outgrew the cap in writeBody() ends the same way,
    // so callers must test complete before using the body as a whole.
    response.status = (int) status;
    response.opened = status >= 100 && ! failedBeforeBody;
    response.complete = response.opened && result == CURLE_OK && ! transfer.overCap;
    response.reportedLength = length < 0 ? -1 : (long long) length;
    if (response.opened)
        response.body = std::move (transfer.body);
    return response;
}
} // namespace kestrane::transport
