// Loads the built asset library by its absolute path, as the plug-ins do, and resolves its exports.
#pragma once

#include <tavrel/assets/Catalogue.h>
#include <tavrel/platform/BuildSettings.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace assetstest
{
struct Library
{
    void* handle = nullptr;
    tavrel::assets::GetExternalAssetFn getExternalAsset = nullptr;
    tavrel::assets::GetMinimumHeadphoneResourceFn getMinimumHeadphoneResource = nullptr;
    tavrel::assets::GetExternalAssetWithSizeFn getExternalAssetWithSize = nullptr;

    static Library& instance()
    {
        static Library lib;
        return lib;
    }

private:
    Library()
    {
        handle = dlopen (TAVREL_QUIVARA_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        getExternalAsset = reinterpret_cast<tavrel::assets::GetExternalAssetFn> (dlsym (handle, "getExternalAsset"));
        getMinimumHeadphoneResource = reinterpret_cast<tavrel::assets::GetMinimumHeadphoneResourceFn> (dlsym (handle, "getMinimumHeadphoneResource"));
        getExternalAssetWithSize = reinterpret_cast<tavrel::assets::GetExternalAssetWithSizeFn> (dlsym (handle, "getExternalAssetWithSize"));
    }
};

inline const char* identity() { return tavrel::build::callerIdentity; }

struct Wav
{
    int channels = 0;
    int64_t frames = 0;
    double sampleRate = 0;
    int formatTag = 0;
    std::vector<std::vector<float>> samples;
};

// Decoded with the framework's WAV reader over the bytes, as the engine reads them; the format tag is
// taken from the "fmt " chunk.
inline Wav readWav (const char* data, int size, bool withSamples)
{
    Wav w;
    auto stream = std::make_unique<juce::MemoryInputStream> (data, (size_t) size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    if (reader == nullptr || ! reader->usesFloatingPointData || reader->bitsPerSample != 32)
        return w;
    w.channels = (int) reader->numChannels;
    w.frames = reader->lengthInSamples;
    w.sampleRate = reader->sampleRate;
    if (std::string (data + 12, 4) == "fmt ")
        w.formatTag = (uint8_t) data[20] | ((uint8_t) data[21] << 8);
    if (withSamples)
    {
        juce::AudioBuffer<float> buffer (w.channels, (int) w.frames);
        reader->read (&buffer, 0, (int) w.frames, 0, true, true);
        for (int c = 0; c < w.channels; ++c)
            w.samples.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + w.frames);
    }
    return w;
}

inline uint32_t riffSize (const char* data)
{
    return (uint32_t) (uint8_t) data[4] | ((uint32_t) (uint8_t) data[5] << 8) | ((uint32_t) (uint8_t) data[6] << 16)
           | ((uint32_t) (uint8_t) data[7] << 24);
}

inline Wav studioAsset (int type, int rate)
{
    int32_t size = 0;
    const char* d = Library::instance().getExternalAsset (identity(), type, rate, &size);
    return d == nullptr ? Wav {} : readWav (d, size, true);
}

inline Wav headphoneAsset (int type, int rate)
{
    int32_t size = 0;
    const char* d = Library::instance().getMinimumHeadphoneResource (identity(), type, rate, &size);
    return d == nullptr ? Wav {} : readWav (d, size, true);
}
} // namespace assetstest
