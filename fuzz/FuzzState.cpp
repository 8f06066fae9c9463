// Feeds the bytes to the processor as the saved state a host hands over, then saves the state again.
#include "RunFolder.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/plugin/QuivaraAudioProcessor.h"

#include <cstdint>

namespace
{
QuivaraAudioProcessor& processor()
{
    // Made once and never destroyed: the framework's own objects go at exit in an order of their own.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    // A data folder of the run's own, so fuzzing never touches the machine's store.
    static const bool folderSet = [] {
        tavrel::platform::setCommonAppDataFolderOverride (tavrel::fuzz::makeRunFolder ("state", false));
        return true;
    }();
    juce::ignoreUnused (folderSet);
    static auto* instance = new QuivaraAudioProcessor (2);
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) size);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return 0;
}
