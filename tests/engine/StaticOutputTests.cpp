// The engine's settled output for every preset type's correction filter, room simulation on and off and
// ambience on and bypassed, at the responses' stored lengths: against the whole chain computed
// independently in double precision (one transform of the entire signal per response), and against
// the output the engine gave before its series filters were folded together (a fixture).
#include "EngineTestSupport.h"

#include <fftw3.h>

#include <complex>
#include <cstdlib>

using namespace enginetest;

namespace
{
using Spectrum = std::vector<std::complex<double>>;

/** The spectrum of x zero-padded to size points (a power of two), by FFTW in double precision. */
Spectrum spectrumOf (const float* x, int length, int size)
{
    std::vector<double> time ((size_t) size, 0.0);
    for (int i = 0; i < length; ++i)
        time[(size_t) i] = x[i];
    Spectrum out ((size_t) (size / 2 + 1));
    auto* plan = fftw_plan_dft_r2c_1d (size, time.data(), reinterpret_cast<fftw_complex*> (out.data()), FFTW_ESTIMATE);
    fftw_execute (plan);
    fftw_destroy_plan (plan);
    return out;
}

std::vector<double> signalOf (Spectrum spectrum, int size)
{
    std::vector<double> time ((size_t) size);
    auto* plan = fftw_plan_dft_c2r_1d (size, reinterpret_cast<fftw_complex*> (spectrum.data()), time.data(), FFTW_ESTIMATE);
    fftw_execute (plan);
    fftw_destroy_plan (plan);
    for (auto& v : time)
        v /= size;
    return time;
}

int correctionLength (int presetType, bool roomSimulation, int rate)
{
    return presetType == 0 ? QuivaraDSPBase::minimumPhaseFilterLength (rate, roomSimulation)
                           : QuivaraDSPBase::linearPhaseFilterLength (presetType, roomSimulation);
}

struct StaticCase
{
    int rate, block, presetType;
    bool roomSimulation, ambienceBypass;
};

struct Rendered
{
    juce::AudioBuffer<float> output;
    std::array<std::vector<double>, 2> exact;
};

/** The engine's output for a burst of noise through responses of the case's lengths, and the exact chain's. */
Rendered renderWithExactChain (const StaticCase& c)
{
    const int length = QuivaraDSPBase::responseLengthForRate (c.rate);
    const int filterLength = correctionLength (c.presetType, c.roomSimulation, c.rate);
    const auto studio = decayingNoise (2, length, length / 6.0, 101);
    const std::array<juce::AudioBuffer<float>, 2> rooms { decayingNoise (2, length, length / 4.0, 102),
                                                          decayingNoise (2, length, length / 4.0, 103) };
    // Without room simulation the correction filters are mono, heard on both sides.
    const auto filter = decayingNoise (c.roomSimulation ? 2 : 1, filterLength, filterLength / 8.0,
                                       104 + (unsigned) c.presetType);
    const auto studioWav = makeWav (studio, c.rate), filterWav = makeWav (filter, c.rate);
    const std::array<juce::MemoryBlock, 2> roomWavs { makeWav (rooms[0], c.rate), makeWav (rooms[1], c.rate) };

    TestEngine engine;
    engine.prepareEngine (c.block, c.rate);
    engine.loadHrirPairs (decayingNoise (2, 200, 30.0, 105), decayingNoise (2, 200, 30.0, 106));
    engine.loadStudioImpulseResponses (assetOf (studioWav, length), assetOf (roomWavs[0], length),
                                       assetOf (roomWavs[1], length));
    engine.loadHeadphoneFilter (assetOf (filterWav, filterLength, c.roomSimulation));
    settle (engine, c.block, c.rate, 0);

    // A burst of noise, then long enough for the whole chain to ring out.
    const int burst = 4000;
    const int total = burst + engine.getHrirLength() + 2 * length + filterLength;
    juce::AudioBuffer<float> input (2, total);
    input.clear();
    const auto left = whiteNoise (burst, 107), right = whiteNoise (burst, 108);
    input.copyFrom (0, 0, left.data(), burst);
    input.copyFrom (1, 0, right.data(), burst);

    EngineArguments args;
    args.roomSimulationOn = c.roomSimulation;
    args.ambienceBypass = c.ambienceBypass;
    args.balanceBypass = true;
    const auto out = render (engine, input, c.block, args);

    int size = 1;
    while (size < total)
        size *= 2;
    const auto correction = QuivaraDSPBase::readWavAsset (filterWav.getData(), (int) filterWav.getSize(), filterLength,
                                                          c.roomSimulation);
    Rendered result { out, {} };
    for (int ear = 0; ear < 2; ++ear)
    {
        Spectrum y ((size_t) (size / 2 + 1), 0.0);
        if (c.roomSimulation)
        {
            // Each speaker: 0.70710677 x (input * HRIR * studio), plus ambience x that * room.
            const auto s = spectrumOf (studio.getReadPointer (ear), length, size);
            for (int unit = 0; unit < 2; ++unit)
            {
                const auto& hrir = c.rate == 44100 ? engine.pairs[(size_t) unit] : engine.unitHrir (unit);
                const auto x = spectrumOf (input.getReadPointer (unit), total, size);
                const auto h = spectrumOf (hrir.getReadPointer (ear), hrir.getNumSamples(), size);
                const auto r = spectrumOf (rooms[(size_t) unit].getReadPointer (ear), length, size);
                const double ambience = c.ambienceBypass ? 0.0 : (double) args.ambience;
                for (size_t b = 0; b < y.size(); ++b)
                    y[b] += (double) SpeakerUnit::hrirScale * x[b] * h[b] * s[b] * (1.0 + ambience * r[b]);
            }
        }
        else
        {
            y = spectrumOf (input.getReadPointer (ear), total, size);
        }
        const auto f = spectrumOf (correction.getReadPointer (ear), filterLength, size);
        for (size_t b = 0; b < y.size(); ++b)
            y[b] *= f[b];
        result.exact[(size_t) ear] = signalOf (std::move (y), size);
        result.exact[(size_t) ear].resize ((size_t) total);
    }
    return result;
}

/** 10 log10 of the error's energy over the reference's at every stride-th sample, the worse channel. */
double relativeErrorDb (const juce::AudioBuffer<float>& output, const std::array<std::vector<double>, 2>& reference,
                        int stride = 1)
{
    double worst = -1000.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        double error = 0.0, energy = 0.0;
        for (int i = 0; i < output.getNumSamples(); i += stride)
        {
            const double e = reference[(size_t) ch][(size_t) (i / stride)], d = (double) output.getSample (ch, i) - e;
            error += d * d;
            energy += e * e;
        }
        worst = std::max (worst, 10.0 * std::log10 ((error + 1.0e-300) / energy));
    }
    return worst;
}

std::string describe (const StaticCase& c)
{
    return std::to_string (c.rate) + " Hz, block " + std::to_string (c.block) + ", preset type "
           + std::to_string (c.presetType) + (c.roomSimulation ? ", room simulation on" : ", room simulation off")
           + (c.ambienceBypass ? ", ambience bypassed" : "");
}
} // namespace

TEST (StaticOutput, EveryPresetTypeAndRoomSettingRendersTheExactChainToWithinFloatRounding)
{
    std::vector<StaticCase> cases;
    struct RateBlock { int rate, block; };
    for (const auto rb : { RateBlock { 44100, 4096 }, RateBlock { 48000, 64 }, RateBlock { 192000, 512 } })
        for (int presetType = 0; presetType < 4; ++presetType)
        {
            cases.push_back ({ rb.rate, rb.block, presetType, true, false });
            cases.push_back ({ rb.rate, rb.block, presetType, false, false });
        }
    cases.push_back ({ 48000, 512, 0, true, true });

    for (const auto& c : cases)
    {
        const auto rendered = renderWithExactChain (c);
        const double errorDb = relativeErrorDb (rendered.output, rendered.exact);
        std::printf ("%s: %.1f dB from the exact chain\n", describe (c).c_str(), errorDb);
        // What float rounding leaves: the chain of three convolutions per speaker gave -124 dB, folded -127
        // to -133 dB.
        EXPECT_LT (errorDb, -124.0) << describe (c);
    }
}

TEST (StaticOutput, EveryPresetTypeAndRoomSettingRendersAsTheEngineDidBeforeItsFiltersWereFolded)
{
    // Every 127th sample of each case's output (an odd stride meets every position within every
    // partition), channel 0 then 1, as float32, written from the engine before it folded the speakers'
    // series filters into one (TAVREL_WRITE_STATIC_FIXTURE=file writes it again from the engine at hand).
    constexpr int stride = 127;
    const juce::File fixture (TAVREL_ENGINE_FIXTURES "/static-output-48k-512.f32");
    const char* writeTo = std::getenv ("TAVREL_WRITE_STATIC_FIXTURE");
    juce::MemoryBlock stored;
    if (writeTo == nullptr)
    {
        ASSERT_TRUE (fixture.loadFileAsData (stored)) << fixture.getFullPathName();
    }
    juce::MemoryOutputStream written;

    size_t position = 0;
    for (int presetType = 0; presetType < 4; ++presetType)
        for (const bool roomSimulation : { true, false })
        {
            const StaticCase c { 48000, 512, presetType, roomSimulation, false };
            const auto output = renderWithExactChain (c).output;
            std::array<std::vector<double>, 2> before;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < output.getNumSamples(); i += stride)
                {
                    float sample = output.getSample (ch, i);
                    if (writeTo != nullptr)
                        written.write (&sample, sizeof (float));
                    else if ((position + 1) * sizeof (float) <= stored.getSize())
                        std::memcpy (&sample, static_cast<const char*> (stored.getData()) + position * sizeof (float),
                                     sizeof (float));
                    ++position;
                    before[(size_t) ch].push_back (sample);
                }
            if (writeTo != nullptr)
                continue;
            const double errorDb = relativeErrorDb (output, before, stride);
            std::printf ("%s: %.1f dB from before\n", describe (c).c_str(), errorDb);
            EXPECT_LT (errorDb, -120.0) << describe (c);
        }

    if (writeTo != nullptr)
    {
        ASSERT_TRUE (juce::File (writeTo).replaceWithData (written.getData(), written.getDataSize()));
    }
    else
    {
        EXPECT_EQ (position * sizeof (float), stored.getSize()) << "the fixture holds other cases";
    }
}
