/*
 * Runs the service exchanges in the background, one thread type for each kind of request. A run()
 * sends its request in a blocking call, reads the common fields out of the reply and finishes with
 * post(). Several of them look at isAbandoned() once the exchange is over and then leave without
 * storing or posting. The cancel flag goes into each network call, so that a waiting transfer can
 * end before its timeout.
 */
#include "tavrel/service/RequestThreads.h"

#include "tavrel/service/Downloads.h"

namespace kestrane
{
void CredentialGeneratorThread::run()
{
    // Loaded once, so that the null test and the later call use the same pointer even if the
    // member changes during the request.
    auto* const s = store.load();
    const auto reply = buildRequestBody (endpoint::credentialGenerator, userId, {}, true, true, false, false, false,
                                         UserRecord(), cancelFlag());
    const auto f = readReplyFields (reply);
    if (isAbandoned())
        return;
    // The status is the reply's own status_code, or the HTTP status where the reply has no whole
    // number there.
    if (s != nullptr && f.status == 200)
        s->registerUserAfterPin (userId);
    post (f.execId, f.status, f.returnCode, f.message);
}

void UserLoginThread::run()
{
    // The pin travels as "otp" inside user_info; an empty one leaves that key out.
    const auto reply = buildRequestBody (endpoint::userLogin, userId, pin, false, false, false, false, false,
                                         UserRecord(), cancelFlag());
    const auto f = readReplyFields (reply);
    post (f.execId, f.status, f.returnCode, f.message);
}

void StatusCheckThread::run()
{
    auto* const s = store.load();
    UserRecord record;
    // Assigned afresh after a failed lookup too, so that nothing half filled reaches the request.
    if (s == nullptr || ! s->findUserRecord (userId, record))
        record = UserRecord();

    const auto reply = buildRequestBody (endpoint::statusCheck, userId, {}, true, false, true, true, false, record,
                                         cancelFlag());
    const auto f = readReplyFields (reply);
    if (isAbandoned())
        return;
    // Every reply object is stored, whatever its top-level status: a forced software update or a profile
    // notice may come with another one. The store takes each field only in its own kind.
    if (s != nullptr)
        s->storeStatusResponse (userId, reply);
    post (f.execId, f.status, f.returnCode, f.message);
}

void QrCodeGeneratorThread::run()
{
    auto* const s = store.load();
    const auto reply = buildRequestBody (endpoint::qrCodeGenerator, userId, {}, false, false, false, false, false,
                                         UserRecord(), cancelFlag());
    const auto f = readReplyFields (reply);
    const auto qrImageUrl = isJsonObject (reply) ? reply.getProperty ("qr_image_url", {}).toString() : juce::String();

    bool downloaded = false;
    juce::MemoryBlock image;
    if (qrImageUrl.isNotEmpty() && qrImageUrl.startsWith ("http"))
    {
        // The length starts again at -1 on each attempt, so bytes are never measured against an
        // earlier attempt's length. Only a complete download is moved into the image; if all
        // attempts fail, the reply is still stored and posted, with an empty image and downloaded
        // false.
        for (int attempt = 0; attempt < download::maxAttempts && ! isAbandoned(); ++attempt)
        {
            int length = -1;
            auto bytes = downloadToMemory (qrImageUrl, length, download::maxImageBytes, cancelFlag());
            if (isCompleteDownload (bytes, length))
            {
                image = std::move (bytes);
                downloaded = true;
                break;
            }
        }
    }

    if (isAbandoned())
        return;
    if (s != nullptr && isJsonObject (reply) && userId.isNotEmpty())
        s->storeQrStatus (userId, reply);
    post (f.execId, f.status, f.returnCode, f.message, image, downloaded);
}

void PullClientThread::run()
{
    const auto result = pullUserHrtf (userId, store.load(), cancelFlag());
    if (result.abandoned || isAbandoned())
        return;
    post (result.fields.execId, result.fields.status, result.fields.returnCode, result.fields.message,
          result.newHrtfAvailable, result.stored);
}

void SoftwareCheckThread::run()
{
    // The counter wraps after 49.7 days: compare through the signed difference, never the raw values.
    for (;;)
    {
        // With startTime 100 and the counter at 4294967290, the difference wraps to 106 ms still
        // to wait.
        const auto remaining = (juce::int32) (startTime - juce::Time::getMillisecondCounter());
        if (remaining <= 0)
            break;
        if (threadShouldExit() || isAbandoned())
            return;
        // Short waits let the exit tests run again: 120 ms remaining becomes waits of about 50, 50
        // and 20.
        wait (juce::jmin (remaining, 50));
    }

    const auto reply = buildRequestBody (endpoint::statusCheck, {}, {}, true, false, false, true, false, UserRecord(),
                                         cancelFlag());
    const auto f = readReplyFields (reply);

    // Both stay at -1 unless the reply holds a usable software_update_info.
    int updateStatus = -1, updateReturnCode = -1;
    juce::String updateMessage, downloadUrl, releaseNotes, latestVersion;
    if (isJsonObject (reply))
    {
        const auto s = reply.getProperty ("software_update_info", {});
        const int status = readReplyInteger (s, "status_code", 0);
        const int ret = readReplyInteger (s, "return_code", 0);
        // This section has its own codes, apart from the reply's top-level ones. A 403 counts only
        // with return code 1; a 403 with 2 leaves the -1 values and empty texts.
        if (isJsonObject (s) && (status == 200 || (status == 403 && ret == 1)))
        {
            const auto osUrls = s.getProperty ("os_specific_download_url", {});
            // Once the per-system object exists it decides alone: without a "windows" entry the
            // address is empty, and download_url is not tried.
            downloadUrl = isJsonObject (osUrls) ? osUrls.getProperty ("windows", {}).toString()
                                            : s.getProperty ("download_url", {}).toString();
            releaseNotes = s.getProperty ("release_notes", {}).toString();
            latestVersion = s.getProperty ("latest_release_version", {}).toString();
            updateMessage = s.getProperty ("message", {}).toString();
            updateStatus = status;
            updateReturnCode = ret;
        }
    }
    post (f.execId, f.status, f.returnCode, updateStatus, updateReturnCode, f.message, updateMessage, downloadUrl,
          releaseNotes, latestVersion);
}
} // namespace kestrane
