// Test support: the fake personalisation service (fake_service.py, HTTPS on 127.0.0.1 with a
// throw-away certificate authority), the settings that point the client at it, and a temporary store.
#pragma once

#include "Waiting.h"

#include "tavrel/store/PersistenceManager.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace servicetest
{
struct LoggedRequest
{
    juce::String method, path, bodyText;
    juce::var headers, body;
    juce::StringArray problems;
    bool tlsFailure = false;

    juce::String header (const char* name) const { return headers.getProperty (name, {}).toString(); }
};

class FakeService
{
public:
    FakeService();
    ~FakeService();

    int port() const noexcept { return portNumber; }
    juce::String origin() const { return "https://127.0.0.1:" + juce::String (portNumber); }
    juce::String baseUrl() const { return origin() + "/api"; }
    juce::String url (const juce::String& path) const { return origin() + path; }
    juce::File caFile() const { return folder.getChildFile ("ca.pem"); }

    /** Replaces the replies; routes is JSON text of {path: reply or [replies]} (see fake_service.py).
        "@ORIGIN@" in the text becomes the service's https origin. */
    void script (const juce::String& routesJson);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requestsTo (const juce::String& pathStart) const;
    void clearLog();

    static constexpr const char* clientKey = "0123456789abcdef0123456789abcdef";

private:
    juce::File folder;
    juce::ChildProcess process;
    int portNumber = 0;
    int generation = 0;
};

/** Runs the message loop until the condition holds or the time is up; true when it holds. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = testsupport::waitLimitMs);

/** A fixture with a running fake service, the client pointed at it (short time-outs), and an empty
    store in a temporary folder. Every request the fake saw must have been well formed. */
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Points the client at another base URL (empty: no service). */
    void setBaseUrl (const juce::String& url);
    void setRequestTimeout (int ms);

    /** Adds a user to the store with the given HRTF id and image id. */
    void addUser (const juce::String& email, const juce::String& hrtfId = {}, const juce::String& imgId = {});

    /** Writes bytes encrypted with the device cipher as a file of the store folder. */
    void writeEncrypted (const juce::String& name, const juce::MemoryBlock& plain);
    juce::MemoryBlock readDecrypted (const juce::String& name) const;

    std::unique_ptr<FakeService> fake;
    juce::File storeRoot, storeFolder;
    std::unique_ptr<PersistenceManager> store;
    bool expectWellFormedRequests = true;
};

juce::MemoryBlock bytesOf (const juce::String& text);
/** A SOFA file of the fuzz seeds (fuzz/seeds/tavrel_fuzz_sofa), and the one of the shape the renderer
    takes (two ears, 200 taps at 44.1 kHz) that stands in for a downloaded HRTF. */
juce::MemoryBlock sofaSeed (const char* name);
juce::MemoryBlock readableHrtf();
juce::MemoryBlock randomBytes (size_t size, int seed);
juce::String base64Of (const juce::MemoryBlock& bytes);
} // namespace servicetest
