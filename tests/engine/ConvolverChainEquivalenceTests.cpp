// The engine's chain on the partitioned convolver against the same chain built from the framework's
// convolution (speaker units of HRIR pair, studio and room responses, summed, then the correction
// filter), with every response loaded through the live path and taken up before the comparison.
#include "EngineTestSupport.h"
#include "Waiting.h"

#include <functional>

using namespace enginetest;

namespace
{
/** The chain as the framework's convolutions rendered it, for comparison only. */
class FrameworkChain
{
public:
    // One speaker's three stages and the buffers that carry its signal between them. Each stage
    // keeps its own history, so the two speakers must never share a convolution, even though both
    // use the same studio response.
    struct Unit
    {
        juce::dsp::Convolution hrir, studio, room;
        juce::AudioBuffer<float> hrirOut, studioOut, roomOut;
    };

    // Loads every response first and prepares afterwards. That order lets prepare take the
    // responses in at once, so the reference needs no waiting for a loader. The block size given
    // here is also the largest n that process may be called with, since the output buffers are
    // sized from it.
    FrameworkChain (const std::array<juce::AudioBuffer<float>, 2>& hrirs, const juce::AudioBuffer<float>& studio,
                    const std::array<juce::MemoryBlock, 2>& roomWavs, int roomLength,
                    const juce::AudioBuffer<float>& correctionFilter, double rate, int block)
    {
        using C = juce::dsp::Convolution;
        for (size_t u = 0; u < 2; ++u)
        {
            auto& unit = units[u];
            // The explicit copies are needed because this overload takes its buffer by rvalue,
            // while the constructor's arguments are const and the studio response is used once per
            // speaker. Trimming and normalising stay off, since either would change delay or level
            // and make a sample-by-sample comparison meaningless.
            unit.hrir.loadImpulseResponse (juce::AudioBuffer<float> (hrirs[u]), rate, C::Stereo::yes, C::Trim::no,
                                           C::Normalise::no);
            unit.studio.loadImpulseResponse (juce::AudioBuffer<float> (studio), rate, C::Stereo::yes, C::Trim::no,
                                             C::Normalise::no);
            // The room goes in as WAV bytes instead of a buffer, so the convolution learns the
            // file's own rate from its header and resamples it to the prepared rate. The length is
            // therefore counted in samples of the file.
            unit.room.loadImpulseResponse (roomWavs[u].getData(), roomWavs[u].getSize(), C::Stereo::yes, C::Trim::no,
                                           (size_t) roomLength, C::Normalise::no);
            for (auto* b : { &unit.hrirOut, &unit.studioOut, &unit.roomOut })
                b->setSize (2, block);
        }
        correction.loadImpulseResponse (juce::AudioBuffer<float> (correctionFilter), rate, C::Stereo::yes, C::Trim::no,
                                        C::Normalise::no);

        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 2 };
        for (auto& unit : units)
            for (auto* c : { &unit.hrir, &unit.studio, &unit.room })
                c->prepare (spec);
        correction.prepare (spec);
    }

    // Renders n samples in place. Input channel u drives speaker u, both speakers are summed in
    // stereo, and the correction runs once on that sum. Calls must follow the stream in order,
    // because the convolutions carry their tails from one block to the next.
    void process (juce::AudioBuffer<float>& buffer, int n, float ambience)
    {
        juce::AudioBuffer<float> sum (2, n);
        sum.clear();
        for (int u = 0; u < 2; ++u)
        {
            auto& unit = units[(size_t) u];
            // A speaker plays one channel, but its HRIR pair has one response per ear, so the same
            // samples go to both sides.
            unit.hrirOut.copyFrom (0, 0, buffer, u, 0, n);
            unit.hrirOut.copyFrom (1, 0, buffer, u, 0, n);
            // The blocks cover only the first n samples, which lets a shorter last block use the
            // full-size buffers.
            juce::dsp::AudioBlock<float> hrirBlock (unit.hrirOut.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::AudioBlock<float> studioBlock (unit.studioOut.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::AudioBlock<float> roomBlock (unit.roomOut.getArrayOfWritePointers(), 2, (size_t) n);
            unit.hrir.process (juce::dsp::ProcessContextReplacing<float> (hrirBlock));
            hrirBlock.multiplyBy (SpeakerUnit::hrirScale);
            unit.studio.process (juce::dsp::ProcessContextNonReplacing<float> (hrirBlock, studioBlock));
            // The room is fed from the studio output, not from the HRIR output, so the two are in
            // series. The studio signal is kept in its own buffer because it is also the direct
            // part that the room is added to.
            unit.room.process (juce::dsp::ProcessContextNonReplacing<float> (studioBlock, roomBlock));
            // Ambience scales the room part alone and must be applied before the addition. At 0
            // only the studio signal remains.
            roomBlock.multiplyBy (ambience);
            studioBlock.add (roomBlock);
            for (int ch = 0; ch < 2; ++ch)
                sum.addFrom (ch, 0, unit.studioOut, ch, 0, n);
        }
        juce::dsp::AudioBlock<float> block (sum);
        correction.process (juce::dsp::ProcessContextReplacing<float> (block));
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, sum, ch, 0, n);
    }

    std::array<Unit, 2> units;
    juce::dsp::Convolution correction;
};

/** Feeds `length` samples of silence in blocks, each once every response asked for is built (`loaded`),
    so that every response is taken up and every crossfade (0.05 s of audio) runs out: the history both
    chains start the comparison from is silence. */
template <typename Process>
void runSilence (Process&& process, int length, int block, const std::function<bool()>& loaded)
{
    juce::AudioBuffer<float> silence (2, block);
    for (int done = 0; done < length; done += block)
    {
        // The wait comes before each block, so no block is processed while a response is still
        // being built. ASSERT_TRUE also requires this function to return void.
        ASSERT_TRUE (testsupport::sleepUntil (loaded)) << "the loader built the responses";
        // Processing is in place, so the buffer holds the previous block's output by now and has
        // to be silenced again.
        silence.clear();
        process (silence, block);
    }
}
} // namespace

TEST (ConvolverChain, RendersAsTheFrameworkConvolutionsDidOnceLoadsAndFadesAreDone)
{
    struct Case
    {
        int rate, block, roomFileRate; // a room file at another rate is resampled on loading
    };
    // The cases cover a rate where the HRIR pairs are used as they are, a block size that is no
    // power of two (500), and a room file whose rate differs from the engine's.
    const Case cases[] = { { 44100, 512, 44100 }, { 48000, 64, 48000 }, { 48000, 500, 44100 }, { 96000, 256, 96000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, block " + std::to_string (c.block) + ", room file at "
                      + std::to_string (c.roomFileRate));
        const int roomLength = 20000;
        const auto studio = decayingNoise (2, 3000, 400.0, 51);
        // The first room is stereo and the second mono, so both channel layouts pass through
        // loading.
        const std::array<juce::AudioBuffer<float>, 2> rooms { decayingNoise (2, roomLength, 5000.0, 52),
                                                              decayingNoise (1, roomLength, 5000.0, 53) };
        const auto correction = decayingNoise (2, 70000, 9000.0, 54);
        const auto studioWav = makeWav (studio, c.rate), correctionWav = makeWav (correction, c.rate);
        const std::array<juce::MemoryBlock, 2> roomWavs { makeWav (rooms[0], c.roomFileRate),
                                                          makeWav (rooms[1], c.roomFileRate) };

        TestEngine engine;
        // Preparing before loading is what sends the responses through the live path, the reverse
        // of the order in FrameworkChain.
        engine.prepareEngine (c.block, c.rate);
        engine.loadHrirPairs (decayingNoise (2, 200, 30.0, 55), decayingNoise (2, 200, 30.0, 56));
        engine.loadStudioImpulseResponses (assetOf (studioWav, studio.getNumSamples()),
                                           assetOf (roomWavs[0], roomLength), assetOf (roomWavs[1], roomLength));
        engine.loadHeadphoneFilter (assetOf (correctionWav, correction.getNumSamples()));

        EngineArguments args;
        // The reference has no balance stage, so the engine's must be out of the way.
        args.balanceBypass = true;
        // This is 1.2 s of audio: 52920 samples at 44.1 kHz, which in blocks of 512 becomes 104
        // blocks.
        runSilence ([&] (juce::AudioBuffer<float>& b, int n) { engine.processEngine (b, n, args); }, 12 * c.rate / 10, c.block,
                    [&engine] { return ! engine.hasPendingLoads(); });

        // The framework chain gets the HRIRs the engine resampled (at 44.1 kHz the pairs themselves).
        std::array<juce::AudioBuffer<float>, 2> hrirs;
        for (int u = 0; u < 2; ++u)
            hrirs[(size_t) u] = c.rate == 44100 ? engine.pairs[(size_t) u] : engine.unitHrir (u);
        // Studio and correction are read back from the same WAV data the engine was given, so any
        // rounding in the WAV format affects both chains alike.
        FrameworkChain reference (hrirs, QuivaraDSPBase::readWavAsset (studioWav.getData(), (int) studioWav.getSize(),
                                                                       studio.getNumSamples(), true),
                                  roomWavs, roomLength,
                                  QuivaraDSPBase::readWavAsset (correctionWav.getData(), (int) correctionWav.getSize(),
                                                                correction.getNumSamples(), true),
                                  c.rate, c.block);
        // The framework's convolutions took their responses when they were prepared.
        runSilence ([&] (juce::AudioBuffer<float>& b, int n) { reference.process (b, n, args.ambience); }, 12 * c.rate / 10,
                    c.block, [] { return true; });

        // Longer than the 70000-sample correction, so its whole tail is heard. With blocks of 512
        // the last one has 160 samples, which tests a partial block as well.
        const int length = 100000;
        juce::AudioBuffer<float> input (2, length);
        const auto left = whiteNoise (length, 57), right = whiteNoise (length, 58);
        input.copyFrom (0, 0, left.data(), length);
        input.copyFrom (1, 0, right.data(), length);

        const auto out = render (engine, input, c.block, args);
        juce::AudioBuffer<float> expected (input);
        juce::AudioBuffer<float> block (2, c.block);
        for (int offset = 0; offset < length; offset += c.block)
        {
            const int n = juce::jmin (c.block, length - offset);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, offset, n);
            reference.process (block, n, args.ambience);
            for (int ch = 0; ch < 2; ++ch)
                expected.copyFrom (ch, offset, block, ch, 0, n);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            double error = 0.0, energy = 0.0;
            for (int i = 0; i < length; ++i)
            {
                const double e = expected.getSample (ch, i), d = out.getSample (ch, i) - e;
                error += d * d;
                energy += e * e;
            }
            // A silent reference would make the ratio below meaningless, so it fails here first.
            ASSERT_GT (energy, 0.0);
            // The limit of -100 dB means the error energy is below 1e-10 of the signal's, or about
            // 1e-5 in amplitude. The tiny constant keeps the logarithm finite when both chains
            // agree exactly.
            EXPECT_LT (10.0 * std::log10 ((error + 1.0e-300) / energy), -100.0) << "channel " << ch;
        }
    }
}
