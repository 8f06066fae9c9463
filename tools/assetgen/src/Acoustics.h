// The acoustic content of the library: studio responses (a monitor's own colouration), room responses
// (reflections and diffuse tail at both ears, no direct sound) and headphone-correction filters.
// Every response is defined as a continuous-frequency model and rendered at each rate on the same grid
// in Hz, so the variants of one type differ only in their bandwidth.
#pragma once

#include <cstdint>
#include <vector>

namespace assetgen
{
using Channels = std::vector<std::vector<float>>;

// Studio response of a stored asset type (2 channels, identical: the monitor colours both ears alike).
Channels renderStudioResponse (int assetType, int sampleRate, int frames);

// Room response of a stored asset type (2 channels: left ear, right ear).
Channels renderRoomResponse (int assetType, int sampleRate, int frames);

bool isStudioResponseType (int assetType);

// Designed mid-band (500 Hz - 2 kHz) reverberation time of a room response type, in seconds.
double designReverbTime (int assetType);

// Headphone-correction filter of a headphone resource type: 2 identical channels for types 0..20,
// 1 channel for 21..41.
Channels renderHeadphoneFilter (int headphoneType, int sampleRate, int frames);

// The largest boost any correction filter applies, in dB.
inline constexpr double headphoneBoostLimitDb = 10.0;
} // namespace assetgen
