/*
 * Turns blocks of stereo audio into delayed, gain-reduced audio plus the gains that were applied.
 * run sends copies of the block through the three-band path, the wide-band path or both, and
 * blends them while a crossfade is under way. Each path derives a target gain from the level over
 * the threshold, shapes it as the hold and threeStage flags demand, and multiplies it with audio
 * delayed by its own detectors. The paths share the settings but no filter state. The rate and
 * release coefficients come from separate calls, prepare and setRelease, and both are needed
 * before run.
 */
#include "LimiterCore.h"

#include <algorithm>
#include <cmath>

namespace tavrel::limiter_reference
{
namespace
{
constexpr double minus3dB = 0.7079457843841379; // 10^(-3/20)
} // namespace

// Minimum of two positive gains with a rounded corner. The result never exceeds either input, and
// where they are close it lies below both: a = b = 0.5 gives f = 0.708 and about 0.463. Once the
// smaller gain reaches 1, f is 1 and this becomes a plain minimum.
double softMinimumGain(double a, double b)
{
    const double m = std::min(a, b);
    const double f = std::clamp(m, minus3dB, 1.0);
    const double l = a / b;
    if (l <= f)
        return a;
    if (l >= 2.0 - f)
        return b;
    // This parabola in l meets a at l = f and b at l = 2 - f, so the gain has no jump. With f = 1
    // one of the tests above has already returned, which keeps the divisor from being zero.
    return b * ((l + f) * (l + f) / 4.0 - l) / (f - 1.0);
}

// Finds one u such that the band gains 1 / (1 + u * w) bring the summed magnitudes down to sum *
// t. Bands with a larger share of the smoothed level get a larger w and so take more of the
// reduction. With aL = 1, the other magnitudes and their smoothed levels 0, and t = 0.5, u tends
// to 1, giving gL = 0.5 and about 0.99 for the others.
void allocateBandGains(double aL, double aM, double aH, double sum, double t, double sL, double sM, double sH,
                       double sTotal, double& gL, double& gM, double& gH)
{
    gL = gM = gH = 1.0;
    if (t == 1.0 || sTotal == 0.0)
        return;
    // The floor keeps each weight positive, so the divisor of the first guess is positive for any
    // non-zero sum. A zero sum has a target of 1 in processThreeBand and has already returned.
    const double wL = std::max(0.01, sL / sTotal);
    const double wM = std::max(0.01, sM / sTotal);
    const double wH = std::max(0.01, sH / sTotal);
    const double target = sum * t;
    // Equals a Newton step from u = 0. The function is convex and falling for u >= 0, so this
    // guess does not pass the root and the loop climbs towards it: 0.5, then 0.875 in the example
    // above.
    double u = (1.0 - t) * sum / (wL * aL + wM * aM + wH * aH);
    for (int i = 0; i < 10; ++i)
    {
        const double dL = 1.0 + u * wL, dM = 1.0 + u * wM, dH = 1.0 + u * wH;
        const double F = aL / dL + aM / dM + aH / dH - target;
        const double dF = -(aL * wL / (dL * dL) + aM * wM / (dM * dM) + aH * wH / (dH * dH));
        const double step = F / dF;
        u -= step;
        if (std::abs(step) < 1e-8)
            break;
    }
    // A negative u would mean gains above 1, so the gains stay at 1.
    if (u < 0.0)
        return;
    gL = 1.0 / (1.0 + u * wL);
    gM = 1.0 / (1.0 + u * wM);
    gH = 1.0 / (1.0 + u * wH);
}

LimiterCore::LimiterCore()
{
    reset();
}

// Redesigns the filters for a new rate but leaves the states of those set here alone; reset clears
// them. lookAheadScale must be set beforehand because the detectors read it here.
void LimiterCore::prepare(double newRate)
{
    rate = newRate;
    splitLow.c = designOnePoleLowPass(162.0 / rate);
    splitMid.c = designOnePoleLowPass(6410.0 / rate);
    levelSmoothers[low].c = designBesselLowPass3((50.0 / 3.0) / rate);
    levelSmoothers[middle].c = designBesselLowPass3(25.0 / rate);
    levelSmoothers[high].c = designBesselLowPass3(50.0 / rate);
    const double threeBandSmoothing[3] = { 50.0, 250.0, 500.0 };
    const double wideBandSmoothing[3] = { 100.0 / 3.0, 200.0, 500.0 };
    for (int i = 0; i < 3; ++i)
    {
        threeBandPaths[i].smoothing.c = designBesselLowPass3(threeBandSmoothing[i] / rate);
        wideBandPaths[i].smoothing.c = designBesselLowPass3(wideBandSmoothing[i] / rate);
    }
    wideSmoother.c = designBesselLowPass3(1000.0 / rate);
    for (auto& d : detectors)
        d.prepare(rate, lookAheadScale);
    crossfade.length = static_cast<int>(std::floor(0.3 * rate + 0.5));
    // Position 0 is wide band alone and length is three-band alone, so a fade in progress jumps to
    // its end. At 44100 Hz the length is 13230 frames.
    crossfade.position = crossfade.towardWideBand ? 0 : crossfade.length;
}

void LimiterCore::reset()
{
    for (auto& d : detectors)
        d.reset();
    splitLow.reset(0.0);
    splitMid.reset(0.0);
    for (auto& s : levelSmoothers)
        s.reset(0.0);
    for (auto& p : threeBandPaths)
        p.reset();
    for (auto& p : wideBandPaths)
        p.reset();
    // This filter smooths linear gain, where 1 means no reduction; the release paths work in
    // decibels and rest at 0.
    wideSmoother.reset(1.0);
    crossfade.position = crossfade.towardWideBand ? 0 : crossfade.length;
}

// J is a cutoff already divided by the sample rate, so it must be set again when the rate changes.
// Path 0 releases slowest: J = 0.001 gives 0.0001, 0.0004 and 0.001.
void LimiterCore::setRelease(double J)
{
    const double scale[3] = { 10.0, 2.5, 1.0 };
    for (int i = 0; i < 3; ++i)
    {
        threeBandPaths[i].release.c = designOnePoleLowPass(J / scale[i]);
        wideBandPaths[i].release.c = designOnePoleLowPass(J / scale[i]);
    }
}

void LimiterCore::run(StereoBlock& x, Frame* gains)
{
    const int m = x.count;
    const int length = crossfade.length;
    // Both paths run whenever the position is not at the end the fade heads for. Otherwise the
    // idle path is skipped and its state stands still; it comes back with weight 0 when the
    // direction changes.
    const bool runThreeBand = !crossfade.towardWideBand || crossfade.position != 0;
    const bool runWideBand = crossfade.towardWideBand || crossfade.position != length;

    StereoBlock a, b;
    Frame ga[StereoBlock::capacity], gb[StereoBlock::capacity];
    if (runThreeBand)
    {
        a = x;
        processThreeBand(a, ga);
    }
    if (runWideBand)
    {
        b = x;
        processWideBand(b, gb);
    }

    if (crossfade.position == 0 && crossfade.towardWideBand)
    {
        x = b;
        std::copy(gb, gb + m, gains);
        return;
    }
    if (crossfade.position == length && !crossfade.towardWideBand)
    {
        x = a;
        std::copy(ga, ga + m, gains);
        return;
    }
    for (int i = 0; i < m; ++i)
    {
        // The weight is taken before the position moves, so a fade starts without a step. The
        // clamps below hold the end value when a fade finishes inside a block.
        const double w = static_cast<double>(crossfade.position) / length;
        x.f[i].l = (1.0 - w) * b.f[i].l + w * a.f[i].l;
        x.f[i].r = (1.0 - w) * b.f[i].r + w * a.f[i].r;
        gains[i].l = (1.0 - w) * gb[i].l + w * ga[i].l;
        gains[i].r = (1.0 - w) * gb[i].r + w * ga[i].r;
        if (crossfade.towardWideBand)
            crossfade.position = std::max(0, crossfade.position - 1);
        else
            crossfade.position = std::min(length, crossfade.position + 1);
    }
}

void LimiterCore::processThreeBand(StereoBlock& x, Frame* gains)
{
    const double thr[2] = { threshold.l, threshold.r };
    LimiterDetector& dL = detectors[low];
    LimiterDetector& dM = detectors[middle];
    LimiterDetector& dH = detectors[high];
    for (int i = 0; i < x.count; ++i)
    {
        const double in[2] = { x.f[i].l, x.f[i].r };
        double band[3][2]; // low, middle, high
        double g[3][2];
        for (int ch = 0; ch < 2; ++ch)
        {
            // Complementary split: the three bands add up exactly to the input.
            const double lo = ch == 0 ? splitLow.stepL(in[ch]) : splitLow.stepR(in[ch]);
            const double rest = in[ch] - lo;
            const double mid = ch == 0 ? splitMid.stepL(rest) : splitMid.stepR(rest);
            const double hi = rest - mid;
            band[0][ch] = lo;
            band[1][ch] = mid;
            band[2][ch] = hi;
            const double aL = std::abs(lo), aM = std::abs(mid), aH = std::abs(hi);
            const double level[3] = { aL, aM * inverseMiddleGain, aH };
            // The sum of magnitudes is never less than the magnitude of the input, so a target
            // derived from it also covers bands that partly cancel now but not after different
            // gains.
            const double sum = aL + aM + aH;

            double target = 1.0;
            if (threeStage || hold)
                target = kneeGain(dL.knee, sum / thr[ch]);

            double gL = 1.0, gM = 1.0, gH = 1.0;
            if (hold)
            {
                // The third-order smoothers can undershoot after a fall in level; a negative value
                // would distort the shares.
                const double sL = std::max(levelSmoothers[low].step(ch, level[0]), 0.0);
                const double sM = std::max(levelSmoothers[middle].step(ch, level[1]), 0.0);
                const double sH = std::max(levelSmoothers[high].step(ch, level[2]), 0.0);
                allocateBandGains(aL, aM, aH, sum, target, sL, sM, sH, sL + sM + sH, gL, gM, gH);
            }

            if (threeStage)
            {
                // The knee gain is positive for a finite level, so the logarithm is finite. All
                // three paths receive the same target and differ in smoothing and release, the low
                // band getting the slowest.
                const double dB = gainToDb(target);
                const double o1 = threeBandPaths[0].step(ch, dB);
                const double o2 = threeBandPaths[1].step(ch, dB);
                const double o3 = threeBandPaths[2].step(ch, dB);
                if (hold)
                {
                    gL = softMinimumGain(o1, gL);
                    gM = softMinimumGain(o2, gM);
                    gH = softMinimumGain(o3, gH);
                }
                else
                {
                    gL = o1;
                    gM = o2;
                    gH = o3;
                }
            }
            else if (!hold)
            {
                // Single-stage: each band limits against its own level, 3 dB below the threshold.
                gL = kneeGain(dL.knee, level[0] / (minus3dB * thr[ch]));
                gM = kneeGain(dM.knee, level[1] / (minus3dB * thr[ch]));
                gH = kneeGain(dH.knee, level[2] / (minus3dB * thr[ch]));
            }
            g[0][ch] = gL;
            g[1][ch] = gM;
            g[2][ch] = gH;
        }

        LimiterDetector* det[3] = { &dL, &dM, &dH };
        Frame outGain[3];
        Frame outBand[3];
        for (int k = 0; k < 3; ++k)
        {
            // The flag and the detector's method share the name hold: single-stage operation uses
            // the method even with the flag off.
            const Frame gk{ g[k][0], g[k][1] };
            // Without the hold, gain and audio pass equal delays and stay aligned.
            outGain[k] = (threeStage && !hold) ? det[k]->gainDelay.process(gk) : det[k]->hold(gk);
            outBand[k] = det[k]->audioDelay.process(Frame{ band[k][0], band[k][1] });
        }
        x.f[i].l = outBand[0].l * outGain[0].l + outBand[1].l * outGain[1].l + outBand[2].l * outGain[2].l;
        x.f[i].r = outBand[0].r * outGain[0].r + outBand[1].r * outGain[1].r + outBand[2].r * outGain[2].r;
        // The audio has already been scaled band by band; the caller gets the plain mean, so gains
        // of 1, 1 and 0.4 report 0.8.
        gains[i].l = (outGain[0].l + outGain[1].l + outGain[2].l) / 3.0;
        gains[i].r = (outGain[0].r + outGain[1].r + outGain[2].r) / 3.0;
    }
}

void LimiterCore::processWideBand(StereoBlock& x, Frame* gains)
{
    const double thr[2] = { threshold.l, threshold.r };
    LimiterDetector& d = detectors[wide];
    for (int i = 0; i < x.count; ++i)
    {
        const double in[2] = { x.f[i].l, x.f[i].r };
        double g[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double target = kneeGain(d.knee, std::abs(in[ch]) / thr[ch]);
            double gain = target;
            if (threeStage)
            {
                const double dB = gainToDb(target);
                const double p1 = wideBandPaths[0].step(ch, dB);
                const double p2 = wideBandPaths[1].step(ch, dB);
                const double p3 = wideBandPaths[2].step(ch, dB);
                // Starting from the immediate target, each soft minimum can only lower the gain,
                // so lagging paths never delay a drop, only the recovery.
                gain = softMinimumGain(p1, gain);
                gain = softMinimumGain(p2, gain);
                gain = softMinimumGain(p3, gain);
            }
            g[ch] = gain;
        }
        Frame gain{ g[0], g[1] };
        if (threeStage)
            gain = hold ? d.hold(gain) : d.gainDelay.process(gain);
        else
        {
            // Single-stage gain always passes the detector's hold; with the flag off, a further
            // low-pass rounds its steps.
            gain = d.hold(gain);
            if (!hold)
            {
                gain.l = wideSmoother.step(0, gain.l);
                gain.r = wideSmoother.step(1, gain.r);
            }
        }
        const Frame delayed = d.audioDelay.process(x.f[i]);
        x.f[i].l = delayed.l * gain.l;
        x.f[i].r = delayed.r * gain.r;
        gains[i] = gain;
    }
}

} // namespace tavrel::limiter_reference
