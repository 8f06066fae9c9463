// tavrel_bench_host_order: a host built on the framework's own VST3 hosting changes the studio from its
// message thread, runs its message loop for a while (a user's pause between two clicks, a script's step),
// then sets the ambience itself. The plug-in recalls the studio's ambience at once and tells the host from
// its own message thread; this host keeps what a plug-in tells it off the host's message thread and passes
// it on to the plug-in's controller at its next flush (a timer of 60 Hz, or before it saves), after its own
// later value when that came in between. The host's next block hands the plug-in the host's own value again
// when that block comes after the flush, and not when it comes before. The program prints, for each pause,
// how many trials ended on the recalled ambience instead of the host's, with the host's loop running before
// its next block and with the block first.
//   tavrel_bench_host_order [trials per pause and order] [path/to/Tavrel.vst3]
#include "PluginHost.h"

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    const int trials = argc > 1 ? std::atoi (argv[1]) : 200;
    const juce::File bundle (argc > 2 ? argv[2] : TAVREL_DEFAULT_VST3);

    // A data folder of the program's own: no stored user, so the audio passes through, which changes
    // nothing of what the parameters do.
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavrel-bench-order", "");
    root.createDirectory();
    setenv ("TAVREL_DATA_ROOT", root.getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        juce::String error;
        auto plugin = tavrel::host::loadPlugin (bundle, 48000.0, 512, error);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            status = 1;
        }
        else
        {
            juce::AudioBuffer<float> silence (2, 512);
            std::printf ("pause after the studio change (ms)  trials  ended on the recall: loop first  block first\n");
            for (const int pauseMs : { 0, 1, 2, 5, 10, 15, 20, 50 })
            {
                int lost[2] = {};
                for (int t = 0; t < 2 * trials; ++t)
                {
                    // Studio 2 and studio 4 in turn; the host's ambience differs from what either remembers.
                    const bool toStudio4 = t % 2 == 0;
                    const bool blockFirst = (t / 2) % 2 == 1;
                    const float own = (float) (20 + (t / 2) % 50);
                    tavrel::host::setParameter (*plugin, "room", toStudio4 ? "12" : "4");
                    if (pauseMs > 0)
                        tavrel::host::dispatchPending (pauseMs);
                    tavrel::host::setParameter (*plugin, "ambience", juce::String (own, 0));
                    // What the host does next: its loop runs (and passes on what it keeps) and it renders, in
                    // either order.
                    auto renderOnce = [&] {
                        silence.clear();
                        tavrel::host::render (*plugin, silence, 512);
                    };
                    if (blockFirst)
                        renderOnce();
                    tavrel::host::dispatchPending (50);
                    renderOnce();
                    tavrel::host::dispatchPending (20);
                    if (std::abs (tavrel::host::savedParameterValue (*plugin, "ambience") - own) > 1.0e-3f)
                        ++lost[blockFirst ? 1 : 0];
                    // The next trial's studio remembers a value of its own again.
                    tavrel::host::setParameter (*plugin, "ambience", toStudio4 ? "15" : "70");
                    tavrel::host::dispatchPending (30);
                }
                std::printf ("%34d  %6d  %22d  %11d\n", pauseMs, trials, lost[0], lost[1]);
                std::fflush (stdout);
            }
        }
    }
    root.deleteRecursively();
    return status;
}
