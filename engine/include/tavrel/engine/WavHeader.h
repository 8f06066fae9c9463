// The check that WAV bytes from outside the plug-in are a plain PCM or float file before a decoder sees them.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Where a checked WAV file's samples lie and how they are encoded. */
struct WavLayout
{
    enum class Encoding { pcm, ieeeFloat };

    Encoding encoding = Encoding::pcm;
    int numChannels = 0;   // 1 or 2
    int bitsPerSample = 0; // 16, 24 or 32 (32 only for float)
    int sampleRate = 0;
    int blockAlign = 0;    // numChannels * bitsPerSample / 8
    int dataOffset = 0;    // the first sample byte
    juce::int64 declaredDataBytes = 0; // the data chunk's own size
    int availableDataBytes = 0;        // the part of the data chunk that lies within the bytes

    int availableFrames() const noexcept { return blockAlign > 0 ? availableDataBytes / blockAlign : 0; }
};

/** Checks WAV bytes chunk by chunk, reading nothing past size: "RIFF"/"WAVE", then chunks that each lie
    within the bytes (with the pad byte of an odd size), exactly one "fmt " chunk before the "data" chunk,
    PCM or IEEE float (plain or extensible) of 1 or 2 channels, 16, 24 or 32 bits, a plausible rate and a
    consistent block align. The data chunk may be cut short by size: its whole frames within the bytes
    count. Nothing after the data chunk is looked at. Nothing when any of it does not hold. */
std::optional<WavLayout> checkWavHeader (const void* data, int size) noexcept;

/** A minimal WAV file of the checked layout: a 16-byte "fmt " chunk (format 1 or 3) and the first frames
    of the data chunk (at most the available ones), so no other byte of the original reaches a decoder. */
juce::MemoryBlock makePlainWav (const WavLayout& layout, const void* data, int frames);
