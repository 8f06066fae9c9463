// A second process over the same store, for the tests that share one settings file between processes.
// The data root comes from TAVREL_DATA_ROOT.
//   list                          print the stored user ids, one per line
//   add ID...                     register each user (one save each)
//   churn TAG USERS PAYLOAD       own the store with USERS users "TAG-i", each carrying PAYLOAD bytes,
//                                 touch TAG.ready in the data root, then save them forever
//   stall TAG COUNT               once the file "go" is in the data root, remember COUNT stalled HRTFs,
//                                 the digests of "TAG0", "TAG1", ...
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const juce::String command (argv[1]);
    if (command == "stall" && argc == 4)
    {
        const juce::String tag (argv[2]);
        const auto go = tavrel::platform::commonAppDataFolder().getChildFile ("go");
        while (! go.exists())
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        for (int i = 0; i < juce::String (argv[3]).getIntValue(); ++i)
        {
            const auto text = tag + juce::String (i);
            tavrel::store::rememberStalledHrtf (tavrel::platform::dataFolder(),
                                                tavrel::store::hrtfDigestOf (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        }
        return 0;
    }
    auto store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));

    if (command == "list")
    {
        for (const auto& id : store->getUserIds())
            std::printf ("%s\n", id.toRawUTF8());
        return 0;
    }
    if (command == "add")
    {
        for (int i = 2; i < argc; ++i)
            store->registerUserAfterPin (argv[i]);
        return 0;
    }
    if (command == "churn" && argc == 5)
    {
        const juce::String tag (argv[2]);
        const int users = juce::String (argv[3]).getIntValue();
        const auto payload = juce::String::repeatedString ("x", juce::String (argv[4]).getIntValue());

        for (const auto& id : store->getUserIds())
            store->removeUserRecord (id);

        auto reply = [&payload] (int n)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("exec_id", n);
            auto* info = new juce::DynamicObject();
            info->setProperty ("message", payload);
            o->setProperty ("user_hrtf_info", juce::var (info));
            return juce::var (o);
        };
        for (int i = 0; i < users; ++i)
            store->storeStatusResponse (tag + "-" + juce::String (i), reply (0));

        tavrel::platform::commonAppDataFolder().getChildFile (tag + ".ready").create();
        for (int n = 1;; ++n)
            store->storeStatusResponse (tag + "-" + juce::String (n % users), reply (n));
    }
    return 2;
}
