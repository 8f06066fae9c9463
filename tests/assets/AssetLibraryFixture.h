// Loads the built asset library by its absolute path, as the plug-ins do, and resolves its exports.
#pragma once

#include <tavrel/BuildSettings.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace assetstest
{
// The three entry points as the plug-ins call them (declared here so that nothing of the library's own
// layout header reaches the tests).
using GetExternalAssetFn = const char* (*) (const char* identity, int32_t type, int32_t sampleRate, int32_t* size);
using GetMinimumHeadphoneResourceFn = const char* (*) (const char* identity, int32_t type, int32_t sampleRate, int32_t* size);
using GetExternalAssetWithSizeFn = const char* (*) (const char* identity, int32_t id, int32_t* size);

struct Library
{
    void* handle = nullptr;
    GetExternalAssetFn getExternalAsset = nullptr;
    GetMinimumHeadphoneResourceFn getMinimumHeadphoneResource = nullptr;
    GetExternalAssetWithSizeFn getExternalAssetWithSize = nullptr;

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
        getExternalAsset = reinterpret_cast<GetExternalAssetFn> (dlsym (handle, "getExternalAsset"));
        getMinimumHeadphoneResource = reinterpret_cast<GetMinimumHeadphoneResourceFn> (dlsym (handle, "getMinimumHeadphoneResource"));
        getExternalAssetWithSize = reinterpret_cast<GetExternalAssetWithSizeFn> (dlsym (handle, "getExternalAssetWithSize"));
    }
};

inline const char* identity() { return tavrel::build::callerIdentity; }

inline uint32_t le32 (const char* p)
{
    return (uint32_t) (uint8_t) p[0] | ((uint32_t) (uint8_t) p[1] << 8) | ((uint32_t) (uint8_t) p[2] << 16)
           | ((uint32_t) (uint8_t) p[3] << 24);
}

inline int le16 (const char* p) { return (int) ((uint32_t) (uint8_t) p[0] | ((uint32_t) (uint8_t) p[1] << 8)); }

// A RIFF/WAVE header read chunk by chunk, by hand rather than through the framework's reader, so that
// the format fields the framework glosses over (extension size, valid bits, channel mask, sub-format)
// can be checked too.
struct WavHeader
{
    bool wellFormed = false; // "RIFF"/"WAVE", stated length within the bytes, every chunk inside it, "fmt " and "data" found
    uint32_t riffSize = 0;
    uint32_t fmtBytes = 0;
    int formatTag = 0, channels = 0, bitsPerSample = 0, blockAlign = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    int extensionBytes = -1, validBits = -1; // present only in a "fmt " chunk longer than 16 bytes
    uint32_t channelMask = 0;
    std::array<uint8_t, 16> subFormat {};
    int64_t dataBytes = -1;
};

inline WavHeader readWavHeader (const char* d, int size)
{
    WavHeader h;
    if (size < 12 || std::string (d, 4) != "RIFF" || std::string (d + 8, 4) != "WAVE")
        return h;
    h.riffSize = le32 (d + 4);
    const uint64_t end = (uint64_t) h.riffSize + 8;
    if (end > (uint64_t) size)
        return h;
    uint64_t pos = 12;
    while (pos + 8 <= end)
    {
        const std::string id (d + pos, 4);
        const uint32_t length = le32 (d + pos + 4);
        const char* body = d + pos + 8;
        if (pos + 8 + length > end)
            return h;
        if (id == "fmt " && length >= 16)
        {
            h.fmtBytes = length;
            h.formatTag = le16 (body);
            h.channels = le16 (body + 2);
            h.sampleRate = le32 (body + 4);
            h.byteRate = le32 (body + 8);
            h.blockAlign = le16 (body + 12);
            h.bitsPerSample = le16 (body + 14);
            if (length >= 18)
                h.extensionBytes = le16 (body + 16);
            if (length >= 40)
            {
                h.validBits = le16 (body + 18);
                h.channelMask = le32 (body + 20);
                for (size_t i = 0; i < 16; ++i)
                    h.subFormat[i] = (uint8_t) body[24 + i];
            }
        }
        else if (id == "data")
            h.dataBytes = length;
        pos += 8 + length + (length & 1);
    }
    h.wellFormed = pos == end && h.fmtBytes > 0 && h.dataBytes >= 0;
    return h;
}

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
    w.formatTag = readWavHeader (data, size).formatTag;
    if (withSamples)
    {
        juce::AudioBuffer<float> buffer (w.channels, (int) w.frames);
        reader->read (&buffer, 0, (int) w.frames, 0, true, true);
        for (int c = 0; c < w.channels; ++c)
            w.samples.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + w.frames);
    }
    return w;
}

inline uint32_t riffSize (const char* data) { return le32 (data + 4); }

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
