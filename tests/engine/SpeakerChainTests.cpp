// Speaker units through the real engine: HRIR, studio and room convolutions against a direct
// convolution, the HRIR resampling and its gain, room simulation off, and the balance.
#include "EngineTestSupport.h"

#include <soxr.h>

#include <complex>

using namespace enginetest;

namespace
{
// Feeds short known signals through a TestEngine and compares the output with references computed
// outside it: direct convolutions, the response at single frequencies, or RMS levels. SpeakerSetup
// supplies the synthetic responses both to the engine and to the expected result, so the two sides
// start from identical data. The tests that use responses prepare the engine at a rate, load them,
// settle it and only then render. Processing not under test is bypassed or switched off, which
// lets a mismatch point at one stage.
juce::AudioBuffer<float> hrirPair (unsigned seed)
{
    // Band-limited pulses with a decaying tail, as an ear's response looks: two channels of 200 taps.
    auto pair = decayingNoise (2, 200, 25.0, seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 200; ++i)
        {
            // The tail fades in after the direct sound, so nothing starts abruptly at tap 0.
            const double pulse = std::exp (-0.5 * std::pow ((i - 30.0 - 6.0 * ch) / 3.0, 2.0));
            // Zero up to tap 20 and one from tap 50. At tap 35 it is 0.5, which squared and
            // multiplied by 0.1 leaves the noise at 0.025 of its value.
            const double onset = juce::jlimit (0.0, 1.0, (i - 20.0) / 30.0);
            pair.setSample (ch, i, (float) (pulse + 0.1 * onset * onset * pair.getSample (ch, i)));
        }
    return pair;
}

/** The 44.1 kHz HRIR channel resampled with an independent one-shot call of the same resampler design. */
std::vector<double> resampledIndependently (const juce::AudioBuffer<float>& pair, int channel, double rate)
{
    // Ample room: 200 taps become about 218 at 48 kHz. The unused end is cut off below by the
    // count the resampler reports.
    std::vector<float> out (2000, 0.0f);
    size_t produced = 0;
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    soxr_oneshot (44100.0, rate, 1, pair.getReadPointer (channel), 200, nullptr, out.data(), out.size(), &produced,
                  &io, &quality, nullptr);
    return std::vector<double> (out.begin(), out.begin() + (long) produced);
}

// One set of responses, used both to load the engine and to compute what it should give. Each
// buffer has its own seed, so swapping sides, or studio for room, changes the result.
struct SpeakerSetup
{
    juce::AudioBuffer<float> hrirLeft = hrirPair (11), hrirRight = hrirPair (12);
    juce::AudioBuffer<float> studio = decayingNoise (2, 1500, 300.0, 13);
    juce::AudioBuffer<float> roomLeft = decayingNoise (2, 4000, 900.0, 14);
    juce::AudioBuffer<float> roomRight = decayingNoise (2, 4000, 900.0, 15);
    // Members rather than locals of loadInto, so the encoded bytes live as long as the setup.
    juce::MemoryBlock studioWav, roomLeftWav, roomRightWav;

    // The studio and room responses are encoded at the engine's rate, while the HRIR pairs are
    // passed as 44.1 kHz taps whatever the rate.
    void loadInto (TestEngine& engine, int rate)
    {
        studioWav = makeWav (studio, rate);
        roomLeftWav = makeWav (roomLeft, rate);
        roomRightWav = makeWav (roomRight, rate);
        engine.loadHrirPairs (hrirLeft, hrirRight);
        engine.loadStudioImpulseResponses (assetOf (studioWav, studio.getNumSamples()),
                                           assetOf (roomLeftWav, roomLeft.getNumSamples()),
                                           assetOf (roomRightWav, roomRight.getNumSamples()));
    }

    /** What one ear hears from one speaker: 0.70710677 (x * h) * s, plus ambience of that * room. */
    std::vector<double> expectedEar (const std::vector<double>& x, const std::vector<double>& hrir, int ear,
                                     const juce::AudioBuffer<float>& room, float ambience, bool ambienceBypass) const
    {
        // Channel number ear of the studio and room responses belongs to that ear, so the caller
        // must pass the HRIR channel of the same ear.
        auto s = convolve (convolve (x, hrir), channelOf (studio, ear));
        for (auto& v : s)
            v *= 0.70710677;
        if (! ambienceBypass)
        {
            // The scaled signal feeds the room, so the ambience carries the 0.70710677 too. The
            // convolution is finished before s is changed, which keeps the room's output from
            // feeding itself.
            const auto r = convolve (s, channelOf (room, ear));
            // The room's tail outlasts s; without the added zeros the loop would write past its
            // end.
            s.resize (r.size(), 0.0);
            for (size_t i = 0; i < r.size(); ++i)
                s[i] += ambience * r[i];
        }
        return s;
    }
};

// Largest deviation divided by the largest expected magnitude: a peak of 2.0 and a worst error of
// 0.0001 give 0.00005. Expected samples beyond the end of out are not compared.
double worstRelativeError (const juce::AudioBuffer<float>& out, int channel, const std::vector<double>& expected)
{
    // The tiny starting peak prevents a division by zero when the expected signal is silent.
    double peak = 1.0e-12, worst = 0.0;
    for (double v : expected)
        peak = std::max (peak, std::abs (v));
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // Past the end of the expected signal the output is held against silence, so stray sound
        // there counts as error.
        const double e = (size_t) i < expected.size() ? expected[(size_t) i] : 0.0;
        worst = std::max (worst, std::abs ((double) out.getSample (channel, i) - e));
    }
    return worst / peak;
}
} // namespace

TEST (SpeakerUnits, RenderEachChannelAsHrirStudioAndRoomConvolutionsScaledByOneOverRootTwo)
{
    struct AmbienceCase { float ambience; bool bypass; };
    const AmbienceCase cases[] = { { 0.4f, false }, { 0.4f, true }, { 0.0f, false } };

    for (int rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            TestEngine engine;
            engine.prepareEngine (512, rate);
            SpeakerSetup setup;
            setup.loadInto (engine, rate);
            settle (engine, 512, rate, 0);

            // A short noise burst on the left input and a different one on the right.
            juce::AudioBuffer<float> input (2, 8192);
            // The bursts fill only part of the buffer and the rest must be silent. The last noise
            // sample is at 339, and responses of 200, 1500 and 4000 taps extend it by 5697, so at
            // 44.1 kHz the tail ends at 6036, inside the 8192 samples.
            input.clear();
            const auto left = whiteNoise (300, 21), right = whiteNoise (300, 22);
            input.copyFrom (0, 5, left.data(), 300);
            input.copyFrom (1, 40, right.data(), 300);

            EngineArguments args;
            args.ambience = c.ambience;
            args.ambienceBypass = c.bypass;
            args.presetBypass = true;
            args.balanceBypass = true;
            const auto out = render (engine, input, 512, args);

            for (int ear = 0; ear < 2; ++ear)
            {
                std::vector<double> hLeft, hRight;
                if (rate == 44100)
                {
                    hLeft = channelOf (setup.hrirLeft, ear);
                    hRight = channelOf (setup.hrirRight, ear);
                }
                else
                {
                    hLeft = resampledIndependently (setup.hrirLeft, ear, rate);
                    hRight = resampledIndependently (setup.hrirRight, ear, rate);
                    // Resampling to 48 kHz yields more taps of about the same height, which would
                    // raise the convolution's sum. The factor 44100 / 48000 = 0.91875 undoes that.
                    for (auto* h : { &hLeft, &hRight })
                        for (auto& v : *h)
                            v *= 44100.0 / rate;
                }

                // Both inputs reach each ear, each through its own HRIR pair and room, so the
                // expected ear signal is the sum of two chains.
                auto expected = setup.expectedEar (channelOf (input, 0), hLeft, ear, setup.roomLeft, c.ambience, c.bypass);
                const auto fromRight = setup.expectedEar (channelOf (input, 1), hRight, ear, setup.roomRight,
                                                          c.ambience, c.bypass);
                expected.resize (std::max (expected.size(), fromRight.size()), 0.0);
                for (size_t i = 0; i < fromRight.size(); ++i)
                    expected[i] += fromRight[i];

                EXPECT_LT (worstRelativeError (out, ear, expected), 1.0e-4)
                    << rate << " Hz, ear " << ear << ", ambience " << c.ambience << (c.bypass ? " bypassed" : "");
            }
        }
}

TEST (SpeakerUnits, AreSkippedWithRoomSimulationOff)
{
    TestEngine engine;
    engine.prepareEngine (256, 48000);
    SpeakerSetup setup;
    setup.loadInto (engine, 48000);
    settle (engine, 256, 48000, 0);

    juce::AudioBuffer<float> input (2, 4096);
    const auto noise = whiteNoise (4096, 31);
    input.copyFrom (0, 0, noise.data(), 4096);
    // The right side is the same noise at -0.25, so swapped or mixed channels would show.
    input.copyFrom (1, 0, noise.data(), 4096, -0.25f);

    EngineArguments args;
    args.roomSimulationOn = false;
    args.presetBypass = true;
    args.balanceBypass = true;
    const auto out = render (engine, input, 256, args);
    // Exact equality, not a tolerance: with every other stage bypassed the samples must pass
    // through unchanged, even though responses are loaded.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i)) << ch << " " << i;
}

TEST (SpeakerUnits, KeepTheHrirFrequencyResponseAtEveryResampledRate)
{
    // The same HRIR must sound the same at every rate: its response at 44.1 kHz against the
    // engine's output at the other rates (studio response a unit impulse, no room).
    const auto pair = hrirPair (41);
    juce::AudioBuffer<float> unitImpulse (2, 1);
    unitImpulse.setSample (0, 0, 1.0f);
    unitImpulse.setSample (1, 0, 1.0f);

    // Evaluates the Fourier sum of h at one frequency and returns its level in dB. Dividing by the
    // rate lets responses of different rates be compared at the same frequency in Hz.
    auto responseAt = [] (const std::vector<double>& h, double frequency, double rate)
    {
        std::complex<double> sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * (double) n / rate);
        return 20.0 * std::log10 (std::abs (sum));
    };

    struct RateCase { int rate; int hrirLength; };
    // The lengths are 200 * rate / 44100 rounded to nearest: 145.1 gives 145 at 32 kHz, 217.7
    // gives 218 at 48 kHz.
    for (const auto& rc : { RateCase { 32000, 145 }, RateCase { 48000, 218 }, RateCase { 96000, 435 },
                            RateCase { 192000, 871 } })
    {
        TestEngine engine;
        engine.prepareEngine (512, rc.rate);
        EXPECT_EQ (engine.getHrirLength(), rc.hrirLength);
        EXPECT_DOUBLE_EQ (engine.currentHrirGain(), 44100.0 / rc.rate);

        const auto studioWav = makeWav (unitImpulse, rc.rate);
        engine.loadHrirPairs (pair, pair);
        engine.loadStudioImpulseResponses (assetOf (studioWav, 1), {}, {});
        settle (engine, 512, rc.rate, 0);

        juce::AudioBuffer<float> input (2, 2048);
        input.clear();
        // An impulse on the left input alone makes each output channel the left speaker's impulse
        // response at that ear.
        input.setSample (0, 0, 1.0f);
        EngineArguments args;
        args.ambienceBypass = true;
        args.presetBypass = true;
        args.balanceBypass = true;
        const auto out = render (engine, input, 512, args);

        for (int ear = 0; ear < 2; ++ear)
            for (double frequency : { 500.0, 2000.0, 8000.0 })
            {
                // The speaker scaling lowers the level by about 3.01 dB, so the reference is
                // lowered equally. The highest frequency, 8 kHz, stays below half of the lowest
                // rate, 32 kHz.
                const double reference = responseAt (channelOf (pair, ear), frequency, 44100.0) + 20.0 * std::log10 (0.70710677);
                EXPECT_NEAR (responseAt (channelOf (out, ear), frequency, rc.rate), reference, 0.05)
                    << rc.rate << " Hz, ear " << ear << ", " << frequency << " Hz";
            }
    }
}

TEST (Balance, TiltsTheSidesByTheGivenDecibelsMeasuredOnASine)
{
    // A positive balance lowers the left and raises the right by the full amount, so 2 dB sets the
    // sides 4 dB apart.
    struct BalanceCase { float dB; bool bypass; double left, right; };
    const BalanceCase cases[] = { { 2.0f, false, -2.0, 2.0 }, { -2.0f, false, 2.0, -2.0 }, { 2.0f, true, 0.0, 0.0 },
                                  { 0.0f, false, 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        TestEngine engine;
        engine.prepareEngine (512, 44100);
        // One second holds exactly 440 cycles of the sine, so the RMS covers whole periods.
        juce::AudioBuffer<float> input (2, 44100);
        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0));

        EngineArguments args;
        args.roomSimulationOn = false;
        args.presetBypass = true;
        args.balanceDb = c.dB;
        args.balanceBypass = c.bypass;
        const auto out = render (engine, input, 512, args);

        // The level is taken from the very first sample, so a gain that crept in over several
        // blocks would miss the 0.0001 dB tolerance.
        EXPECT_NEAR (20.0 * std::log10 (out.getRMSLevel (0, 0, 44100) / input.getRMSLevel (0, 0, 44100)), c.left, 1.0e-4);
        EXPECT_NEAR (20.0 * std::log10 (out.getRMSLevel (1, 0, 44100) / input.getRMSLevel (1, 0, 44100)), c.right, 1.0e-4);
    }
}
