/*
 * Turns a stream of stereo gains into a held and smoothed gain. Each gain enters a ring of the
 * last windowLength values, whose minimum is kept in a tree with eight children per node; that
 * minimum then passes a low-pass and a release filter. prepare has to come first, since it sizes
 * the tree and designs the filters; reset then puts the gains at 1.0 and the delayed audio at
 * silence.
 */
#include "Dynamics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrel::limiter_reference
{

// Levels are stored leaves first, each rounded up to a multiple of 8 except the root. H = 20 gives
// 24 + 8 + 1 = 33 frames at offsets 0, 24 and 32. H must be at least 1.
void SlidingMinimum::build(int H, double value)
{
    windowLength = H;
    position = 0;
    levelOffset.clear();
    int size = (H + 7) / 8 * 8;
    int total = 0;
    for (;;)
    {
        levelOffset.push_back(total);
        total += size;
        if (size == 1)
            break;
        const int parents = size / 8;
        size = parents == 1 ? 1 : (parents + 7) / 8 * 8;
    }
    tree.assign(static_cast<std::size_t>(total), Frame{});
    fill(value);
}

void SlidingMinimum::fill(double value)
{
    constexpr double largest = std::numeric_limits<double>::max();
    const int level0 = levelOffset.size() > 1 ? levelOffset[1] : static_cast<int>(tree.size());
    // Leaves past the window hold the largest double, so the padding never wins a minimum.
    for (int i = 0; i < level0; ++i)
        tree[static_cast<std::size_t>(i)] = i < windowLength ? Frame{ value, value } : Frame{ largest, largest };
    position = 0;
    recomputeAll();
}

void SlidingMinimum::recomputeAll()
{
    for (std::size_t l = 0; l + 1 < levelOffset.size(); ++l)
    {
        const int begin = levelOffset[l];
        const int end = levelOffset[l + 1];
        const int parentBegin = end;
        const int parentEnd = l + 2 < levelOffset.size() ? levelOffset[l + 2] : static_cast<int>(tree.size());
        for (int p = parentBegin; p < parentEnd; ++p)
        {
            const int first = begin + (p - parentBegin) * 8;
            Frame m{ std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };
            for (int i = first; i < first + 8 && i < end; ++i)
            {
                m.l = std::min(m.l, tree[static_cast<std::size_t>(i)].l);
                m.r = std::min(m.r, tree[static_cast<std::size_t>(i)].r);
            }
            tree[static_cast<std::size_t>(p)] = m;
        }
    }
}

// The new value replaces the oldest, and only the nodes above it are recomputed. With H = 20, slot
// 19 is in group 2: leaves 16 to 23 give node 26, then nodes 24 to 31 give the root at 32.
Frame SlidingMinimum::push(Frame value)
{
    int index = position;
    tree[static_cast<std::size_t>(index)] = value;
    if (++position == windowLength)
        position = 0;
    const std::size_t levels = levelOffset.size();
    for (std::size_t l = 0; l + 1 < levels; ++l)
    {
        const int group = index / 8;
        const Frame* g = tree.data() + levelOffset[l] + group * 8;
        Frame m = g[0];
        for (int i = 1; i < 8; ++i)
        {
            m.l = std::min(m.l, g[i].l);
            m.r = std::min(m.r, g[i].r);
        }
        tree[static_cast<std::size_t>(levelOffset[l + 1] + group)] = m;
        index = group;
    }
    return tree.back();
}

void LimiterDetector::prepare(double rate, double v)
{
    const double t = v * 0.0001344;
    // For v = 3 at 48 kHz this is 19.35, rounded up to 20; H is 90.72, rounded up to 91.
    lookAhead = static_cast<int>(std::ceil(t * rate));
    const int H = static_cast<int>(std::ceil(t * 4.687500000000001 * rate));
    // A rebuilt window holds unity gain until the next reset: a window of zeros would silence the
    // output for up to H frames whenever the look-ahead changes while audio runs.
    if (H != holdWindow.length())
        holdWindow.build(H, 1.0);
    audioDelay.resize(lookAhead, Frame{ 0.0, 0.0 });
    gainDelay.resize(lookAhead, Frame{ 1.0, 1.0 });
    holdSmoother.c = designSecondOrderLowPass(std::sqrt(3.0) * (5.0 / 18.0) / lookAhead);
    releaseFilter.c = designSecondOrderLowPass(1.0 / (v * 0.0054975 * rate));
}

void LimiterDetector::reset()
{
    holdWindow.fill(1.0);
    audioDelay.fill(Frame{ 0.0, 0.0 });
    gainDelay.fill(Frame{ 1.0, 1.0 });
    holdSmoother.reset(1.0);
    releaseFilter.reset(1.0);
}

Frame LimiterDetector::hold(Frame g)
{
    const Frame m = holdWindow.push(g);
    double in[2] = { m.l, m.r };
    double out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const double y = holdSmoother.step(ch, in[ch]);
        const double released = releaseFilter.filter(ch, y);
        // A y below y1 passes straight through, so the release does not slow a drop in gain. push
        // gets the value chosen here, not always the filter's own result.
        out[ch] = y < releaseFilter.s[ch].y1 ? y : released;
        releaseFilter.push(ch, y, out[ch]);
    }
    return Frame{ out[0], out[1] };
}

} // namespace tavrel::limiter_reference
