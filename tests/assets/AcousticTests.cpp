// Measurements on the generated responses, against the room and filter designs they stand for:
// reverberation time by Schroeder integration, level across rates, interaural level difference, and
// the headphone filters' minimum phase, boost bound and 1 kHz reference.
#include "AssetLibraryFixture.h"
#include "ExpectedCatalogue.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <map>

using namespace assetstest;

namespace
{
const std::vector<int> variantRates { 44100, 48000, 88200, 96000, 176400, 192000 };

// Room responses and the mid-band (500 Hz - 2 kHz) reverberation time each room was designed for.
const std::map<int, double>& roomDesigns()
{
    static const std::map<int, double> d {
        { 120, 0.28 }, { 121, 0.28 }, { 123, 0.28 }, { 124, 0.28 },                       // Music Friends Studio
        { 62, 0.25 }, { 63, 0.25 }, { 65, 0.25 }, { 66, 0.25 },                           // Spitfire Studio
        { 132, 0.37 }, { 133, 0.37 }, { 134, 0.37 }, { 135, 0.37 }, { 136, 0.37 }, { 137, 0.37 },
        { 138, 0.37 }, { 139, 0.37 }, { 140, 0.37 }, { 141, 0.37 }, { 142, 0.37 }, { 143, 0.37 }, // Live Room
        { 14, 0.20 }, { 15, 0.20 }, { 17, 0.20 }, { 18, 0.20 }, { 145, 0.20 }, { 146, 0.20 },   // Echo Bar A
        { 30, 0.27 }, { 31, 0.27 }, { 33, 0.27 }, { 34, 0.27 },                           // Echo Bar B
        { 45, 0.33 }, { 46, 0.33 }, { 48, 0.33 }, { 49, 0.33 },                           // Diamond Control Room
    };
    return d;
}

int fftOrderFor (size_t length)
{
    int order = 1;
    while ((size_t) 1 << order < length)
        ++order;
    return order;
}

// Spectrum of a real signal zero-padded to 2^order points (bins 0..n/2).
std::vector<std::complex<float>> spectrum (const std::vector<float>& x, int order)
{
    const size_t n = (size_t) 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> in (n), out (n);
    for (size_t i = 0; i < x.size() && i < n; ++i)
        in[i] = x[i];
    fft.perform (in.data(), out.data(), false);
    out.resize (n / 2 + 1);
    return out;
}

std::vector<float> inverseReal (std::vector<std::complex<float>> half, int order)
{
    const size_t n = (size_t) 1 << order;
    std::vector<std::complex<float>> full (n), out (n);
    for (size_t k = 0; k < half.size(); ++k)
    {
        full[k] = half[k];
        if (k > 0 && k < n / 2)
            full[n - k] = std::conj (half[k]);
    }
    juce::dsp::FFT (order).perform (full.data(), out.data(), true); // scaled by 1/n
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = out[i].real();
    return x;
}

// Reverberation time from the Schroeder backward integral of the 500 Hz - 2 kHz band of both ears,
// a straight line fitted from -5 to -25 dB and extended to -60 dB (T20).
double schroederReverbTime (const Wav& w)
{
    const int order = fftOrderFor ((size_t) w.frames * 2);
    std::vector<double> energy ((size_t) w.frames, 0.0);
    for (const auto& ear : w.samples)
    {
        auto s = spectrum (ear, order);
        const double binHz = w.sampleRate / (double) ((size_t) 1 << order);
        for (size_t k = 0; k < s.size(); ++k)
            if (k * binHz < 500.0 || k * binHz > 2000.0)
                s[k] = 0;
        const auto band = inverseReal (s, order);
        for (size_t i = 0; i < energy.size(); ++i)
            energy[i] += (double) band[i] * band[i];
    }
    std::vector<double> decay (energy.size());
    double sum = 0;
    for (size_t i = energy.size(); i-- > 0;)
        decay[i] = (sum += energy[i]);

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < decay.size(); ++i)
    {
        const double db = 10.0 * std::log10 (decay[i] / decay[0]);
        if (db > -5.0 || db < -25.0)
            continue;
        const double t = (double) i / w.sampleRate;
        sx += t; sy += db; sxx += t * t; sxy += t * db; ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

// Level of pink noise (equal power per octave, 20 Hz - 20 kHz) after the response, both channels, in dB:
// the output power is the noise's power spectrum weighted by the response's power spectrum, summed on a
// fine grid (four-fold zero padding) so the sum does not depend on the rate's bin spacing.
double pinkNoiseLevelDb (const Wav& w)
{
    const int order = fftOrderFor ((size_t) w.frames * 4);
    const size_t n = (size_t) 1 << order;
    const double binHz = w.sampleRate / (double) n;

    // Both channels in one transform (left real, right imaginary): |L|^2 + |R|^2 = (|X_k|^2 + |X_n-k|^2) / 2.
    std::vector<std::complex<float>> in (n), out (n);
    for (size_t i = 0; i < (size_t) w.frames; ++i)
        in[i] = { w.samples[0][i], w.samples[1][i] };
    juce::dsp::FFT (order).perform (in.data(), out.data(), false);

    double power = 0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double f = k * binHz;
        if (f >= 20.0 && f <= 20000.0)
            power += 0.5 * (std::norm (out[k]) + std::norm (out[n - k])) * binHz / f;
    }
    return 10.0 * std::log10 (power);
}

// Gain of a filter at one frequency (its transform evaluated exactly there).
double gainDbAt (const std::vector<float>& h, double rate, double f)
{
    std::complex<double> sum = 0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += (double) h[i] * std::polar (1.0, -2.0 * M_PI * f * (double) i / rate);
    return 20.0 * std::log10 (std::abs (sum));
}

// The minimum-phase filter with the same magnitude, by the folded real cepstrum: an independent
// reconstruction to compare a stored filter with.
std::vector<float> minimumPhaseOf (const std::vector<float>& h, int order)
{
    const size_t n = (size_t) 1 << order;
    auto s = spectrum (h, order);
    std::vector<std::complex<float>> logMag (s.size());
    for (size_t k = 0; k < s.size(); ++k)
        logMag[k] = std::log (std::max (std::abs (s[k]), 1.0e-9f));
    auto cep = inverseReal (logMag, order);
    for (size_t i = 1; i < n / 2; ++i)
        cep[i] *= 2.0f;
    for (size_t i = n / 2 + 1; i < n; ++i)
        cep[i] = 0.0f;
    std::vector<std::complex<float>> in (n), out (n);
    for (size_t i = 0; i < n; ++i)
        in[i] = cep[i];
    juce::dsp::FFT fft (order);
    fft.perform (in.data(), out.data(), false);
    for (auto& v : out)
        v = std::exp (v);
    out.resize (n / 2 + 1);
    auto x = inverseReal (out, order);
    x.resize (h.size());
    return x;
}
} // namespace

TEST (AssetAcoustics, EveryRoomResponseDecaysWithItsDesignedStudioReverbTime)
{
    for (const auto& [type, design] : roomDesigns())
        for (int rate : { 44100, 96000 })
        {
            SCOPED_TRACE ("type " + std::to_string (type) + " at " + std::to_string (rate));
            const auto w = studioAsset (type, rate);
            ASSERT_EQ (w.channels, 2);
            const double t = schroederReverbTime (w);
            EXPECT_NEAR (t, design, design * 0.2);
            EXPECT_GE (t, 0.15);
            EXPECT_LE (t, 0.45);
        }
}

TEST (AssetAcoustics, RoomResponsesCarryNoDirectSound)
{
    for (const auto& [type, design] : roomDesigns())
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        const auto w = studioAsset (type, 48000);
        ASSERT_EQ (w.channels, 2);
        // Nothing reaches the ears in the first millisecond after the direct sound: the nearest
        // reflection travels at least 0.5 m further.
        double early = 0, total = 0;
        for (const auto& ear : w.samples)
            for (size_t i = 0; i < ear.size(); ++i)
            {
                total += (double) ear[i] * ear[i];
                if (i < 48)
                    early += (double) ear[i] * ear[i];
            }
        EXPECT_LT (early, total * 1.0e-3);
    }
}

TEST (AssetAcoustics, PinkNoiseThroughEveryStudioTableResponseHasTheSameLevelAtEveryRate)
{
    for (int type : expected::studioTypes)
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        double lowest = 1.0e9, highest = -1.0e9;
        for (int rate : variantRates)
        {
            const auto level = pinkNoiseLevelDb (studioAsset (type, rate));
            lowest = std::min (lowest, level);
            highest = std::max (highest, level);
        }
        EXPECT_LT (highest - lowest, 0.5);
    }
}

TEST (AssetAcoustics, SpeakersOffToOneSideReachTheNearEarLouder)
{
    // Left speaker at +azimuth (room response of speaker unit 0) and its right-hand twin.
    const std::vector<std::pair<int, int>> pairs { { 121, 120 }, { 62, 63 }, { 133, 132 }, { 15, 14 }, { 31, 30 }, { 46, 45 } };
    for (auto [leftType, rightType] : pairs)
    {
        SCOPED_TRACE ("types " + std::to_string (leftType) + " / " + std::to_string (rightType));
        for (int type : { leftType, rightType })
        {
            const auto w = studioAsset (type, 44100);
            ASSERT_EQ (w.channels, 2);
            // The early reflections (first 20 ms), above 1.5 kHz where the head shadows.
            const int order = fftOrderFor ((size_t) w.frames);
            double e[2] = { 0, 0 };
            for (int ear = 0; ear < 2; ++ear)
            {
                std::vector<float> early (w.samples[(size_t) ear].begin(), w.samples[(size_t) ear].begin() + 882);
                const auto s = spectrum (early, order);
                const double binHz = w.sampleRate / (double) ((size_t) 1 << order);
                for (size_t k = 0; k < s.size(); ++k)
                    if (k * binHz > 1500.0 && k * binHz < 16000.0)
                        e[ear] += std::norm (s[k]);
            }
            const double ild = 10.0 * std::log10 (e[0] / e[1]);
            if (type == leftType)
            {
                EXPECT_GT (ild, 1.0);
                EXPECT_LT (ild, 12.0);
            }
            else
            {
                EXPECT_LT (ild, -1.0);
                EXPECT_GT (ild, -12.0);
            }
        }
    }
}

TEST (AssetAcoustics, TheDiffuseTailIsCoherentAtLowAndIncoherentAtHighFrequencies)
{
    const auto w = studioAsset (133, 48000);
    ASSERT_EQ (w.channels, 2);
    // The late part only (from 80 ms), where the diffuse tail dominates.
    const size_t start = 3840;
    std::vector<float> l (w.samples[0].begin() + (long) start, w.samples[0].end());
    std::vector<float> r (w.samples[1].begin() + (long) start, w.samples[1].end());
    const int order = fftOrderFor (l.size());
    const auto sl = spectrum (l, order), sr = spectrum (r, order);
    const double binHz = w.sampleRate / (double) ((size_t) 1 << order);
    auto coherence = [&] (double f0, double f1) {
        std::complex<double> cross = 0;
        double pl = 0, pr = 0;
        for (size_t k = 0; k < sl.size(); ++k)
            if (k * binHz >= f0 && k * binHz < f1)
            {
                cross += std::complex<double> (sl[k]) * std::conj (std::complex<double> (sr[k]));
                pl += std::norm (sl[k]);
                pr += std::norm (sr[k]);
            }
        return std::abs (cross) / std::sqrt (pl * pr);
    };
    EXPECT_GT (coherence (60.0, 250.0), 0.7);
    EXPECT_LT (coherence (3000.0, 10000.0), 0.2);
}

TEST (AssetAcoustics, HeadphoneFiltersAreMinimumPhaseBoundedAndUnityAtOneKilohertz)
{
    for (int type = 0; type < 42; ++type)
        for (int rate : { 44100, 192000 })
        {
            SCOPED_TRACE ("type " + std::to_string (type) + " at " + std::to_string (rate));
            const auto w = headphoneAsset (type, rate);
            ASSERT_GE (w.channels, 1);
            const auto& h = w.samples[0];
            if (w.channels == 2)
            {
                EXPECT_EQ (w.samples[0], w.samples[1]);
            }

            EXPECT_NEAR (gainDbAt (h, w.sampleRate, 1000.0), 0.0, 0.05);

            const int order = fftOrderFor (h.size() * 2);
            const auto s = spectrum (h, order);
            const double binHz = w.sampleRate / (double) ((size_t) 1 << order);
            double maxGain = -1.0e9;
            for (size_t k = 0; k < s.size(); ++k)
                if (k * binHz >= 20.0 && k * binHz <= 20000.0)
                    maxGain = std::max (maxGain, 20.0 * std::log10 (std::abs (s[k])));
            EXPECT_LE (maxGain, 10.05);

            const auto reference = minimumPhaseOf (h, order);
            double err = 0, ref = 0;
            for (size_t i = 0; i < h.size(); ++i)
            {
                err += std::pow ((double) h[i] - reference[i], 2.0);
                ref += std::pow ((double) reference[i], 2.0);
            }
            EXPECT_LT (10.0 * std::log10 (err / ref), -40.0);
        }
}

TEST (AssetAcoustics, BuiltInModelsAreCorrectedAndTheFallbackIsNeutral)
{
    // Types 13, 17 (their stereo twins) and 34, 38 (38 serves every headphone without a filter of its
    // own while room simulation is off) pass the signal unchanged.
    for (int type : { 13, 17, 34, 38 })
    {
        const auto w = headphoneAsset (type, 48000);
        ASSERT_GE (w.channels, 1);
        EXPECT_EQ (w.samples[0][0], 1.0f);
        double rest = 0;
        for (size_t i = 1; i < w.samples[0].size(); ++i)
            rest += std::abs (w.samples[0][i]);
        EXPECT_EQ (rest, 0.0);
    }
    // Every other model changes the response by several dB somewhere in the audio band.
    for (int type = 0; type < 42; ++type)
    {
        if (type == 13 || type == 17 || type == 34 || type == 38)
            continue;
        SCOPED_TRACE ("type " + std::to_string (type));
        const auto w = headphoneAsset (type, 44100);
        ASSERT_GE (w.channels, 1);
        double lowest = 1.0e9, highest = -1.0e9;
        for (double f : { 50.0, 100.0, 300.0, 1000.0, 2500.0, 3300.0, 6000.0, 8000.0, 12000.0 })
        {
            const double g = gainDbAt (w.samples[0], w.sampleRate, f);
            lowest = std::min (lowest, g);
            highest = std::max (highest, g);
        }
        EXPECT_GT (highest - lowest, 4.0);
    }
}
