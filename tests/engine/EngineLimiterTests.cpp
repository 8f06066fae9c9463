// The two limiter stages inside the engine: where the loudness is measured, the input gain, and the
// one-block crossfade when the limiter bypass changes.
#include "EngineTestSupport.h"

#include "tavrel/engine/LoudnessMeter.h"

using namespace enginetest;

namespace
{
constexpr int rate = 48000;
constexpr int block = 512;

juce::AudioBuffer<float> sine (int length, float amplitude, double hz = 1000.0)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return b;
}

EngineArguments straightThrough()
{
    EngineArguments args;
    args.roomSimulationOn = false;
    args.presetBypass = true;
    args.balanceBypass = true;
    args.limiterBypass = false;
    return args;
}

/** Prepared with the limiter engaged and settled: the test engine starts bypassed, so one block switches
    it on and one fades it in; the settings then clear what those blocks left. */
void prepareWithEngineSettings (TestEngine& engine)
{
    engine.prepareEngine (block, rate);
    juce::AudioBuffer<float> silence (2, block);
    for (int b = 0; b < 2; ++b)
    {
        silence.clear();
        engine.processEngine (silence, block, straightThrough());
    }
    engine.applyLimiterSettings (-2.3f, -0.2f, 50.0f);
}
} // namespace

TEST (EngineLimiter, LoudnessIsMeasuredAfterTheBalanceAndBeforeTheInputGain)
{
    auto measure = [] (float inputGainDb, bool balanceBypass) {
        TestEngine engine;
        prepareWithEngineSettings (engine);
        auto args = straightThrough();
        args.limiterInputGainDb = inputGainDb;
        args.balanceBypass = balanceBypass;
        args.balanceDb = 2.0f;
        render (engine, sine (rate, 0.25f), block, args);
        return engine.getMomentaryLoudness();
    };
    const float plain = measure (0.0f, true);
    EXPECT_GT (plain, LoudnessMeter::silenceLoudness);
    EXPECT_NEAR (measure (-20.0f, true), plain, 1e-3);
    // +2 dB on the right and -2 dB on the left: the power sum rises by 10 log10 (cosh (2 dB)) on a mono signal.
    const double expectedRise = 10.0 * std::log10 ((std::pow (10.0, 0.2) + std::pow (10.0, -0.2)) / 2.0);
    EXPECT_NEAR (measure (0.0f, false) - plain, expectedRise, 0.01);
}

TEST (EngineLimiter, AnInputGainOfMinus100DbSilencesTheOutputWhileEngaged)
{
    TestEngine engine;
    prepareWithEngineSettings (engine);
    auto args = straightThrough();
    args.limiterInputGainDb = -100.0f;
    const auto out = render (engine, sine (rate / 2, 0.5f), block, args);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
}

TEST (EngineLimiter, ChangingTheBypassCrossfadesOverOneBlockEachWay)
{
    TestEngine engine;
    prepareWithEngineSettings (engine);
    const int latency = engine.getLimiterLatencySamples();
    ASSERT_GT (latency, 0);

    // Well below the threshold both stages only delay the signal, so "limited" is the input delayed.
    const int blocks = 40, onAt = 10, offAt = 25;

    const auto input = sine (blocks * block, 0.1f, 997.0);
    auto args = straightThrough();
    juce::AudioBuffer<float> out (2, input.getNumSamples());
    for (int b = 0; b < blocks; ++b)
    {
        args.limiterBypass = b >= onAt && b < offAt;
        juce::AudioBuffer<float> chunk (2, block);
        for (int ch = 0; ch < 2; ++ch)
            chunk.copyFrom (ch, 0, input, ch, b * block, block);
        engine.processEngine (chunk, block, args);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * block, chunk, ch, 0, block);
    }

    auto direct = [&] (int i) { return input.getSample (0, i); };
    // After the bypass the stages start again from silence when the fade-in block begins.
    const int restart = (offAt + 1) * block;
    auto limited = [&] (int i) {
        const int from = i - latency;
        if (from < 0 || (i >= restart && from < restart))
            return 0.0f;
        return input.getSample (0, from);
    };
    double worst = 0.0;
    for (int b = 2; b < blocks; ++b)
        for (int j = 0; j < block; ++j)
        {
            const int i = b * block + j;
            const float t = (float) j / (float) block;
            float expected;
            if (b <= onAt) expected = limited (i);                                  // the change is seen at the end of the block
            else if (b == onAt + 1) expected = (1 - t) * limited (i) + t * direct (i); // fade out
            else if (b <= offAt) expected = direct (i);
            else if (b == offAt + 1) expected = t * limited (i) + (1 - t) * direct (i); // fade in
            else expected = limited (i);
            worst = std::max (worst, (double) std::abs (out.getSample (0, i) - expected));
        }
    EXPECT_LT (worst, 1e-5);
}
