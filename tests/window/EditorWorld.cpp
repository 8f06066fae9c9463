#include "EditorWorld.h"

#include "HelperPrograms.h"
#include "SofaFixture.h"
#include "TempFolder.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"

#include <atomic>
#include <memory>
#include <thread>

namespace windowworld
{
EditorSize fullSize() { return EditorSize::forDisplay (true, 1040, 1.0, 96.0); }

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

namespace
{
/** One SOFA file for every user of the process: made once (ncgen takes a moment), empty without ncgen. */
const juce::MemoryBlock& sofaBytes (const juce::File& scratch)
{
    static const juce::MemoryBlock bytes = [&scratch]
    {
        if (! sofafixture::haveNcgen (TAVREL_NCGEN))
            return juce::MemoryBlock();
        return sofafixture::makeSofa (TAVREL_NCGEN, sofafixture::rings (15.0f),
                                      [] (int m, int ear)
                                      {
                                          std::vector<float> taps (200, 0.0f);
                                          taps[(size_t) (ear * 5 + m % 3)] = 0.5f;
                                          return taps;
                                      },
                                      scratch);
    }();
    return bytes;
}
} // namespace

void EditorTest::SetUp()
{
    testsupport::useBuiltHelperPrograms();
    root = testsupport::makeTempFolder ("tavrel-window");
    ASSERT_TRUE (root.isDirectory());
    tavrel::platform::setCommonAppDataFolderOverride (root);
    const auto folder = tavrel::platform::dataFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (juce::File (TAVREL_ASSET_LIBRARY).copyFileTo (folder.getChildFile (juce::File (TAVREL_ASSET_LIBRARY).getFileName())));
}

void EditorTest::TearDown()
{
    closeEditor();
    processor.reset();
    tavrel::Settings::replace (tavrel::Settings::fromBuild());
    silentListener.reset();
    if (fake != nullptr)
    {
        // The processor went first: no request of its client is left running.
        for (const auto& r : fake->requests())
            EXPECT_TRUE (r.problems.isEmpty()) << r.method << " " << r.path << ": " << r.problems.joinIntoString ("; ");
        fake.reset();
        kestrane::transport::TransportSettings::replace ({});
    }
    tavrel::platform::setCommonAppDataFolderOverride ({});
    root.deleteRecursively();
}

void EditorTest::makeProcessor (bool aax)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (aax ? juce::AudioProcessor::wrapperType_AAX
                                                      : juce::AudioProcessor::wrapperType_Undefined);
    processor = std::make_unique<QuivaraAudioProcessor> (2);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay (48000.0, 512);
}

void EditorTest::addUser (const juce::String& name, bool withHrtf, const juce::String& imgId)
{
    if (processor == nullptr)
        makeProcessor();
    if (withHrtf)
    {
        auto sofa = sofaBytes (root.getChildFile ("scratch"));
        if (sofa.getSize() == 0)
            GTEST_SKIP() << "ncgen (netcdf-bin) is needed to make HRTF files";
        makeDeviceCipher().encrypt (sofa);
        ASSERT_TRUE (store().getStoreFolder().getChildFile (name).replaceWithData (sofa.getData(), sofa.getSize()));
    }
    store().addUserRecord (name + "@example.com", name, imgId, "o-" + name);
}

void EditorTest::storeDownloadedProfile (const juce::String& name, juce::MemoryBlock plain)
{
    const auto user = name + "@example.com";
    ASSERT_TRUE (store().storePulledHrtf (user, juce::JSON::parse ("{\"hrtf_id\": \"" + name + "\"}"),
                                          tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize())));
    int index = -1;
    ASSERT_TRUE (store().findUser (user, index));
    makeDeviceCipher().encrypt (plain);
    ASSERT_TRUE (store().getUserHrtfFile (index).replaceWithData (plain.getData(), plain.getSize()));
}

void EditorTest::storeStatus (const juce::String& name, const juce::String& replyJson)
{
    const auto reply = juce::JSON::parse (replyJson);
    ASSERT_TRUE (reply.isObject()) << replyJson;
    store().storeStatusResponse (name + "@example.com", reply);
}

PoldraAudioProcessorEditor& EditorTest::openEditor (const EditorSize& size)
{
    if (processor == nullptr)
        makeProcessor();
    editor = std::make_unique<PoldraAudioProcessorEditor> (*processor, size);
    screen = std::make_unique<windowtest::OnScreen> (*editor);
    return *editor;
}

void EditorTest::closeEditor()
{
    screen.reset();
    editor.reset();
}

void EditorTest::silenceService()
{
    silentListener = std::make_unique<juce::StreamingSocket>();
    ASSERT_TRUE (silentListener->createListener (0, "127.0.0.1"));
    auto settings = tavrel::Settings::current();
    settings.serviceBaseUrl = ("https://127.0.0.1:" + juce::String (silentListener->getBoundPort()) + "/api").toStdString();
    settings.requestTimeoutMs = 600000; // longer than any test: the pass never gives up and reports
    tavrel::Settings::replace (settings);
}

bool EditorTest::silencedPassStarted()
{
    // The listener never accepts, so a connection of the client's waits in its queue: readable.
    return silentListener != nullptr && silentListener->waitUntilReady (true, 0) == 1;
}

void EditorTest::useFakeService()
{
    fake = std::make_unique<servicetest::FakeService>();
    auto settings = tavrel::Settings::current();
    settings.serviceBaseUrl = fake->baseUrl().toStdString();
    settings.clientKey = servicetest::FakeService::clientKey;
    settings.requestTimeoutMs = 3000;
    tavrel::Settings::replace (settings);

    kestrane::transport::TransportSettings transport;
    transport.caFile = fake->caFile().getFullPathName().toStdString();
    transport.downloadTimeoutMs = 3000;
    kestrane::transport::TransportSettings::replace (transport);
}

bool runPostedTasks (int timeoutMs)
{
    // The message queue is first in, first out: once a task posted now has run, so has every earlier one;
    // a second task posted by the first also waits for what those earlier tasks posted in turn.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { juce::MessageManager::callAsync ([done] { done->store (true); }); });
    return pumpUntil ([done] { return done->load(); }, timeoutMs);
}

void EditorTest::settle()
{
    // Settled: no pass of the service client running or asked for (a silenced client keeps its one pass
    // running for good, so it is not waited for), nothing pending in the editor's timer, and every task
    // posted so far has run. A pass or a pending task may post or ask for more, so the whole state is
    // looked at again after the posted tasks have run.
    const auto quiet = [this]
    {
        if (processor == nullptr)
            return true;
        auto& service = processor->getApiHelper();
        const bool passDue = service.isTimerRunning() && service.getTimerInterval() < kestrane::ApiHelper::retryIntervalMs;
        const bool serviceQuiet = silentListener != nullptr || (! service.isServiceWorkerRunning() && ! passDue);
        const bool editorQuiet = editor == nullptr
                                 || (! editor->isTimerRunning() && ! editor->statusResultPending && ! editor->componentsCheckPending
                                     && ! editor->profileNotFoundPending);
        return serviceQuiet && editorQuiet;
    };
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) settleTimeoutMs;
    for (;;)
    {
        const auto left = (int) deadline - (int) juce::Time::getMillisecondCounter();
        ASSERT_GT (left, 0) << "the window and the service client did not settle";
        if (pumpUntil (quiet, left) && runPostedTasks (left) && quiet())
            return;
    }
}

void EditorTest::setPlain (const char* id, float value)
{
    auto* param = processor->getParameterState().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void EditorTest::onOtherThread (const std::function<void()>& call)
{
    std::thread thread (call);
    thread.join();
}
} // namespace windowworld
