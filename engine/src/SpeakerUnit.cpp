/*
 * Renders virtual speakers by folding each one's HRIR, studio and room responses into single
 * convolution paths. A SpeakerUnit prepares responses for one speaker, resampling the HRIR where
 * asked, and posts them to the mailboxes of the shared SpeakerGraph. takeRequests() moves that
 * mail into the held responses, makePaths() multiplies their spectra into a direct and a
 * reverberant path per ear, and render() convolves the inputs and mixes the two pairs. Both
 * prepareSpeaker() and prepareGraph() have to run first, as they set the rates and lengths used
 * here.
 */
#include "tavrel/engine/SpeakerUnit.h"

#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <complex>
#include <map>
#include <mutex>
#include <vector>

namespace
{
/** The most taps of a studio or room response as the speakers' graph takes it (longer ones are cut). */
constexpr int maximumSpeakerResponse = 1 << 17;

/** x * y in double precision, by one transform of each and one back (the folds are made on the loader
    thread; in double the rounding stays far below what the convolution in float adds). */
class ExactConvolution
{
public:
    /** Transforms of n points (a power of two), planned by estimate (the same plan in every process). */
    explicit ExactConvolution (int n) : size (n), time ((size_t) n), bins ((size_t) (n / 2 + 1))
    {
        // FFTW allows concurrent execution of plans but not concurrent planning, so creating and
        // destroying them share one lock across instances. The plans are tied to the memory of
        // `time` and `bins`, which therefore must not be reallocated afterwards.
        const std::lock_guard<std::mutex> lock (plannerMutex());
        forward = fftw_plan_dft_r2c_1d (n, time.data(), reinterpret_cast<fftw_complex*> (bins.data()), FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d (n, reinterpret_cast<fftw_complex*> (bins.data()), time.data(), FFTW_ESTIMATE);
    }

    ~ExactConvolution()
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        fftw_destroy_plan (forward);
        fftw_destroy_plan (inverse);
    }

    using Spectrum = std::vector<std::complex<double>>;

    Spectrum spectrumOf (const std::vector<double>& x)
    {
        // Clearing first pads a short input with zeros and removes what the previous transform
        // left. An input longer than the transform is cut.
        std::fill (time.begin(), time.end(), 0.0);
        std::copy (x.begin(), x.begin() + (long) std::min (x.size(), time.size()), time.begin());
        fftw_execute (forward);
        return bins;
    }

    /** The first `length` samples of the signal of a spectrum, scaled by `scale`. */
    std::vector<double> signalOf (const Spectrum& spectrum, size_t length, double scale)
    {
        // The spectrum has to come from an object of the same size: the copy then reuses the
        // storage the plan points to.
        bins = spectrum;
        fftw_execute (inverse); // overwrites bins
        std::vector<double> x (std::min (length, time.size()));
        // FFTW does not normalise, so a forward and an inverse transform together multiply the
        // signal by `size`; the division undoes that.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = time[i] * scale / size;
        return x;
    }

private:
    static std::mutex& plannerMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    const int size;
    std::vector<double> time;
    Spectrum bins;
    fftw_plan forward = nullptr, inverse = nullptr;
};

// Gives 1 for 0 or 1, 1024 for 1000, and leaves an exact power of two as it is.
int powerOfTwoAtLeast (size_t n)
{
    int p = 1;
    while ((size_t) p < n)
        p <<= 1;
    return p;
}
} // namespace

//==============================================================================
HrirResampler::HrirResampler (double outputRate, int maximumInputLength)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    soxr_error_t error = nullptr;
    resampler = soxr_create (inputRate, outputRate, 1, &error, &io, &quality, nullptr);

    if (error != nullptr)
    {
        soxr_delete (resampler);
        // With no resampler, process() returns 0 and writes nothing.
        resampler = nullptr;
        return;
    }

    // The output length is whatever the resampler yields for a full-length input, found by doing it.
    std::vector<float> in ((size_t) juce::jmax (1, maximumInputLength), 0.0f);
    // The estimate from the rate ratio gets 64 spare samples, so that rounding does not cut the
    // length being measured.
    std::vector<float> out ((size_t) (maximumInputLength * outputRate / inputRate) + 64, 0.0f);
    maximumOutputLength = process (in.data(), (int) in.size(), out.data(), (int) out.size());
}

HrirResampler::~HrirResampler()
{
    if (resampler != nullptr)
        soxr_delete (resampler);
}

int HrirResampler::process (const float* in, int numInput, float* out, int maxOutput) noexcept
{
    if (resampler == nullptr || maxOutput <= 0)
        return 0;

    // The resampler keeps filter history between calls. Clearing it makes each response start
    // afresh instead of carrying the end of the previous one, or of the other ear.
    soxr_clear (resampler);
    size_t consumed = 0, produced = 0, flushed = 0;
    soxr_process (resampler, in, (size_t) juce::jmax (0, numInput), &consumed, out, (size_t) maxOutput, &produced);
    // End of input: flush what the filter still holds.
    soxr_process (resampler, nullptr, 0, nullptr, out + produced, (size_t) maxOutput - produced, &flushed);
    // Samples that do not fit into maxOutput are lost, and the rest of `out` beyond the returned
    // count is not written.
    return (int) (produced + flushed);
}

//==============================================================================
SpeakerGraph::SpeakerGraph (ResponseLoader& l, int count) : ConvolutionSlot (l, count, 4, 4 * count), numSpeakers (count)
{
    for (int s = 0; s < numSpeakers; ++s)
        speakers.push_back (std::make_unique<Speaker>());
    // Comes last because takeRequests() and makePaths() index `speakers` up to numSpeakers.
    attach();
}

SpeakerGraph::~SpeakerGraph()
{
    // Runs while the speakers and their mailboxes still exist, since members are destroyed only
    // after this body.
    detach();
}

void SpeakerGraph::requestHrir (int speaker, juce::AudioBuffer<float>&& pair, double rate) noexcept
{
    if (speaker < 0 || speaker >= numSpeakers)
        return;
    // The mail is put before requestArrived(), so the request is already in place when that call
    // runs. An index out of range is dropped silently.
    speakers[(size_t) speaker]->hrirMail.put (std::move (pair), rate);
    requestArrived();
}

void SpeakerGraph::requestStudio (int speaker, juce::AudioBuffer<float>&& response, double rate,
                                  float delaySeconds) noexcept
{
    if (speaker < 0 || speaker >= numSpeakers)
        return;
    speakers[(size_t) speaker]->studioMail.put (std::move (response), rate, delaySeconds);
    requestArrived();
}

void SpeakerGraph::requestRoom (int speaker, const void* wavData, size_t sizeInBytes, int maximumFrames) noexcept
{
    if (speaker < 0 || speaker >= numSpeakers)
        return;
    speakers[(size_t) speaker]->roomMail.putFile (wavData, sizeInBytes, maximumFrames);
    requestArrived();
}

bool SpeakerGraph::hasWaitingRequest() const noexcept
{
    for (const auto& s : speakers)
        if (s->hrirMail.hasFresh() || s->studioMail.hasFresh() || s->roomMail.hasFresh())
            return true;
    return false;
}

bool SpeakerGraph::takeRequests()
{
    bool any = false;
    for (auto& s : speakers)
    {
        // Each taken in turn: one that does not decode keeps what its convolution held.
        any = s->hrir.takeUp (s->hrirMail.take()) || any;
        // takeUp() stands to the left of the ||, so it runs even when `any` is already true. With
        // the operands swapped, a new HRIR would keep the studio and room mail from being taken.
        any = s->studio.takeUp (s->studioMail.take()) || any;
        any = s->room.takeUp (s->roomMail.take()) || any;
    }
    return any;
}

int SpeakerGraph::maximumResponseLength (double) const
{
    // Folding three responses gives the sum of their lengths minus 2, so this bound is just above
    // the longest path. An hrirLength of 200 gives 262344, against an exact 262342.
    return hrirLength + 2 * maximumSpeakerResponse;
}

// Adds four paths per speaker, matching the 4 * count given to the base class: 7 speakers make 28.
std::vector<PartitionedConvolver::PathResponse> SpeakerGraph::makePaths (int maximumLength) const
{
    const double rate = getSampleRate();
    std::vector<PartitionedConvolver::PathResponse> paths;
    for (int s = 0; s < numSpeakers; ++s)
    {
        const auto& speaker = *speakers[(size_t) s];
        for (int ear = 0; ear < 2; ++ear)
        {
            // As the three convolutions ran in series: the HRIR pair's ear channel, scaled, through the
            // studio response's channel of that ear, and that through the room response's.
            const auto h = speaker.hrir.channelAt (ear, rate, hrirLength);
            const auto studio = speaker.studio.channelAt (ear, rate, maximumSpeakerResponse);
            const auto room = speaker.room.channelAt (ear, rate, maximumSpeakerResponse);
            // A full convolution of lengths a and b has a + b - 1 samples. Lengths of 200, 1000
            // and 3000 give 1199 direct and 4198 reverberant samples, and a transform of 8192
            // points. Anything shorter than roomLength would wrap the tail round onto the start.
            const size_t directLength = h.size() + studio.size() - 1;
            const size_t roomLength = directLength + room.size() - 1;

            ExactConvolution fold (powerOfTwoAtLeast (roomLength));
            auto direct = fold.spectrumOf (h);
            const auto s2 = fold.spectrumOf (studio);
            const auto r2 = fold.spectrumOf (room);
            for (size_t b = 0; b < direct.size(); ++b)
                direct[b] *= s2[b];
            // Starts from the product of HRIR and studio, so the room is applied on top of the
            // direct path rather than to the HRIR alone.
            auto reverberant = direct;
            for (size_t b = 0; b < reverberant.size(); ++b)
                reverberant[b] *= r2[b];

            auto toPath = [&] (const std::vector<double>& x, int output) {
                const size_t length = std::min (x.size(), (size_t) juce::jmax (0, maximumLength));
                paths.push_back ({ s, output, std::vector<float> (x.begin(), x.begin() + (long) length) });
            };
            // Outputs 0 and 1 carry the direct sound of the two ears, 2 and 3 the reverberant
            // sound, and render() relies on this order. hrirScale enters each path once.
            toPath (fold.signalOf (direct, directLength, (double) hrirScale), ear);
            toPath (fold.signalOf (reverberant, roomLength, (double) hrirScale), 2 + ear);
        }
    }
    return paths;
}

void SpeakerGraph::prepareGraph (double rate, int maximumBlockSize, int maximumHrirLength)
{
    hrirLength = juce::jmax (1, maximumHrirLength);
    if (outputs.getNumSamples() != maximumBlockSize)
        outputs.setSize (4, juce::jmax (1, maximumBlockSize));
    // hrirLength has to be set before this point, because maximumResponseLength() and makePaths()
    // read it.
    prepare (rate, maximumBlockSize);
}

juce::dsp::AudioBlock<float> SpeakerGraph::render (const float* const* inputs, int n, bool ambienceBypass,
                                                   float ambience) noexcept
{
    // A block longer than the prepared size is cut, so the returned block can be shorter than the
    // n asked for. It refers to `outputs` and holds its samples only until the next render().
    n = juce::jlimit (0, outputs.getNumSamples(), n);
    process (inputs, outputs.getArrayOfWritePointers(), n);

    juce::dsp::AudioBlock<float> direct (outputs.getArrayOfWritePointers(), 2, (size_t) n);
    // The bypass skips only the mix; the reverberant paths are convolved either way. The ambience
    // gain therefore acts at once, without new paths being made.
    if (! ambienceBypass)
    {
        juce::dsp::AudioBlock<float> room (outputs.getArrayOfWritePointers() + 2, 2, (size_t) n);
        room.multiplyBy (ambience);
        direct.add (room);
    }
    return direct;
}

//==============================================================================
SpeakerUnit::SpeakerUnit (SpeakerGraph& g, int i) : graph (g), index (i)
{
    hrirBuffer.clear();
}

void SpeakerUnit::prepareSpeaker (const juce::dsp::ProcessSpec& spec, int hrirLength)
{
    sampleRate = spec.sampleRate;
    if (hrirBuffer.getNumSamples() != hrirLength)
        hrirBuffer.setSize (2, juce::jmax (1, hrirLength));
}

void SpeakerUnit::loadStudioIr (juce::AudioBuffer<float>&& response, float gainDb, float delaySeconds)
{
    // At -100 dB and below the response becomes silent; above that, -20 dB gives a factor of 0.1.
    // The -1000 dB floor keeps the conversion's own cut-off out of this range.
    if (gainDb != 0.0f)
        response.applyGain (gainDb <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (gainDb, -1000.0f));
    // The response is labelled with the rate from prepareSpeaker(), which must therefore have been
    // called first.
    graph.requestStudio (index, std::move (response), sampleRate, juce::jlimit (0.0f, maximumUnitDelaySeconds, delaySeconds));
}

void SpeakerUnit::loadRoomIr (const void* wavData, size_t sizeInBytes, int maximumLength)
{
    graph.requestRoom (index, wavData, sizeInBytes, maximumLength);
}

void SpeakerUnit::resampleAndLoadHrir (HrirResampler& resampler, const juce::AudioBuffer<float>& pair, double gain)
{
    // The resampler writes only the samples it produces, so without this the tail of an earlier
    // HRIR would remain behind a shorter one.
    hrirBuffer.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        // A mono pair feeds channel 0 to both ears. With no channels the index is -1, and the
        // buffer stays silent.
        const int source = juce::jmin (ch, pair.getNumChannels() - 1);
        if (source >= 0)
            resampler.process (pair.getReadPointer (source), pair.getNumSamples(), hrirBuffer.getWritePointer (ch),
                               hrirBuffer.getNumSamples());
    }

    if (gain != 1.0)
        hrirBuffer.applyGain ((float) gain);

    // A copy is moved into the request so that hrirBuffer keeps its storage for the next load.
    juce::AudioBuffer<float> copy (hrirBuffer);
    graph.requestHrir (index, std::move (copy), sampleRate);
}

// Does not resample: the pair is taken to be at the prepared sample rate already.
void SpeakerUnit::loadHrir (const juce::AudioBuffer<float>& pair)
{
    juce::AudioBuffer<float> copy (pair);
    graph.requestHrir (index, std::move (copy), sampleRate);
}
