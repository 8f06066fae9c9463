// The one entry into the system's own logic: the format wrapper creates processors here.
#include "tavrel/plugin/QuivaraAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuivaraAudioProcessor (2);
}
