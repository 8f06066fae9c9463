/*
 * Starts a Python web service as a child process and builds the test fixture around it. The two
 * sides talk through files in one temporary folder: the child writes its port and a log of
 * requests, the tests write the replies, and a file named stop asks the child to end. The fixture
 * starts the service first, because its port and certificate go into the process-wide settings
 * that lead the client to it. On the way down it reads the log before it destroys the service,
 * whose folder goes with it, and then puts the build's settings back.
 */
#include "FakeService.h"
#include "TempFolder.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"

namespace servicetest
{
FakeService::FakeService()
{
    folder = juce::File::createTempFile ("tavrel-fake-service");
    folder.createDirectory();

    juce::StringArray args { "/usr/bin/python3", TAVREL_FAKE_SERVICE_SCRIPT, folder.getFullPathName() };
    // No stream flags: the child's output is not piped, so it cannot stall because nobody reads
    // it.
    if (! process.start (args, 0))
        throw std::runtime_error ("cannot start the fake service");

    const auto portFile = folder.getChildFile ("port");
    // Also ends when the child exits, so a failed start is not waited out; the missing port file
    // then reads as 0 and throws below.
    testsupport::waitUntil ([&] { return portFile.existsAsFile() || ! process.isRunning(); },
                            [] { juce::Thread::sleep (20); });
    portNumber = portFile.loadFileAsString().getIntValue();
    if (portNumber <= 0)
        throw std::runtime_error ("the fake service did not start");
}

FakeService::~FakeService()
{
    folder.getChildFile ("stop").create();
    for (int waited = 0; waited < 3000 && process.isRunning(); waited += 20)
        juce::Thread::sleep (20);
    if (process.isRunning())
        process.kill();
    folder.deleteRecursively();
}

// Parses the routes before anything is written, so a mistake in a test's JSON throws here and
// leaves the earlier replies standing.
void FakeService::script (const juce::String& routesJson)
{
    const auto text = routesJson.replace ("@ORIGIN@", origin());
    const auto routes = juce::JSON::parse (text);
    if (! routes.isObject())
        throw std::runtime_error ("bad script: " + text.toStdString());

    auto* s = new juce::DynamicObject();
    // Rises with each call, so a script with the same routes as the last one still differs from
    // it.
    s->setProperty ("generation", ++generation);
    s->setProperty ("client_key", clientKey);
    s->setProperty ("routes", routes);
    const auto json = juce::JSON::toString (juce::var (s));
    // Written under another name and then moved, so script.json does not appear half written to
    // the service.
    const auto tmp = folder.getChildFile ("script.json.tmp");
    tmp.replaceWithText (json);
    tmp.moveFileTo (folder.getChildFile ("script.json"));
}

std::vector<LoggedRequest> FakeService::requests() const
{
    std::vector<LoggedRequest> out;
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("log.jsonl").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto v = juce::JSON::parse (line);
        // Blank lines and lines that do not parse to an object are passed over.
        if (! v.isObject())
            continue;
        LoggedRequest r;
        r.method = v["method"].toString();
        r.path = v["path"].toString();
        r.headers = v["headers"];
        r.bodyText = v["body"].toString();
        r.body = juce::JSON::parse (r.bodyText);
        if (auto* p = v["problems"].getArray())
            for (const auto& problem : *p)
                r.problems.add (problem.toString());
        r.tlsFailure = v.hasProperty ("tls_failure");
        out.push_back (r);
    }
    return out;
}

// Matches by the start of the path: "/files/" finds whatever lies below it, and "/files/h.sofa"
// also finds that path with a query after it.
std::vector<LoggedRequest> FakeService::requestsTo (const juce::String& pathStart) const
{
    std::vector<LoggedRequest> out;
    for (const auto& r : requests())
        if (r.path.startsWith (pathStart))
            out.push_back (r);
    return out;
}

void FakeService::clearLog()
{
    folder.getChildFile ("log.jsonl").deleteFile();
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return testsupport::pumpUntil (condition, timeoutMs);
}

void ServiceTest::SetUp()
{
    fake = std::make_unique<FakeService>();

    auto settings = tavrel::Settings::fromBuild();
    settings.serviceBaseUrl = fake->baseUrl().toStdString();
    settings.clientKey = FakeService::clientKey;
    settings.requestTimeoutMs = 3000;
    settings.helpUrl = "https://help.example/page";
    tavrel::Settings::replace (settings);

    kestrane::transport::TransportSettings transport;
    transport.caFile = fake->caFile().getFullPathName().toStdString();
    transport.downloadTimeoutMs = 3000;
    kestrane::transport::TransportSettings::replace (transport);

    // A private folder around the store, so what a test looks for beside it is never another process's.
    storeRoot = testsupport::makeTempFolder ("tavrel-service-test");
    storeFolder = storeRoot.getChildFile ("store");
    storeFolder.createDirectory();
    store = std::make_unique<PersistenceManager> (storeFolder.getChildFile ("Presets"));
}

void ServiceTest::TearDown()
{
    if (expectWellFormedRequests)
    {
        for (const auto& r : fake->requests())
        {
            EXPECT_TRUE (r.problems.isEmpty()) << r.method << " " << r.path << ": " << r.problems.joinIntoString ("; ");
        }
    }

    store.reset();
    storeRoot.deleteRecursively();
    fake.reset();
    tavrel::Settings::replace (tavrel::Settings::fromBuild());
    kestrane::transport::TransportSettings::replace ({});
}

void ServiceTest::setBaseUrl (const juce::String& url)
{
    auto settings = tavrel::Settings::current();
    settings.serviceBaseUrl = url.toStdString();
    tavrel::Settings::replace (settings);
}

// Works on copies of the current settings, so the fake's address and certificate file stay set.
void ServiceTest::setRequestTimeout (int ms)
{
    auto settings = tavrel::Settings::current();
    settings.requestTimeoutMs = ms;
    tavrel::Settings::replace (settings);
    auto transport = kestrane::transport::TransportSettings::current();
    transport.downloadTimeoutMs = ms;
    kestrane::transport::TransportSettings::replace (transport);
}

// An empty HRTF id registers the user without an HRTF, and the image id is then not used.
void ServiceTest::addUser (const juce::String& email, const juce::String& hrtfId, const juce::String& imgId)
{
    if (hrtfId.isEmpty())
        store->registerUserAfterPin (email);
    else
        store->addUserRecord (email, hrtfId, imgId, "orvante-1");
}

void ServiceTest::writeEncrypted (const juce::String& name, const juce::MemoryBlock& plain)
{
    // The cipher works in place, so the caller's bytes are copied first.
    auto bytes = plain;
    makeDeviceCipher().encrypt (bytes);
    ASSERT_TRUE (tavrel::store::writeFileAtomically (storeFolder.getChildFile (name), bytes.getData(), bytes.getSize()));
}

juce::MemoryBlock ServiceTest::readDecrypted (const juce::String& name) const
{
    // Accepts files up to 1 GiB (1 << 30 bytes). A failed read and an empty file both come back as
    // an empty block.
    auto bytes = tavrel::store::readDecryptedFile (storeFolder.getChildFile (name), 1LL << 30);
    return bytes ? *bytes : juce::MemoryBlock();
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock sofaSeed (const char* name)
{
    juce::MemoryBlock block;
    // The name is joined on directly, so TAVREL_SOFA_SEEDS has to end with a separator.
    juce::File (juce::String (TAVREL_SOFA_SEEDS) + name).loadFileAsData (block);
    return block;
}

juce::MemoryBlock readableHrtf()
{
    return sofaSeed ("plain.sofa");
}

juce::MemoryBlock randomBytes (size_t size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) random.nextInt (256);
    return block;
}

juce::String base64Of (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}
} // namespace servicetest
