// The engine's convolution graph with the filters that run in series folded together, as the references
// compute it.
//
// The engine, per speaker unit u (fed by input channel u) and ear e (output channel e):
//   s_ue = hrirScale x hrir_u[e] * studio[e] * in_u       (the studio path)
//   r_ue = s_ue * room_u[e]                               (the room response acts on the studio output)
//   y_e  = sum over u of s_ue + ambience x r_ue           (ambience stays a live gain)
//   out_e = correction[e] * y_e
// Folded: dry_ue = hrirScale x hrir_u[e] * studio[e], room_ue = dry_ue * room_u[e]; the correction
// stays a filter of its own, or is folded into every path where a reference can only hold one stage.
// The folds are computed in double precision, so they add no rounding the engine's graph does not have.
#pragma once

#include <array>
#include <vector>

/** A response of 2 channels (one per ear, or per output channel) as the references read it. */
struct StereoResponse
{
    const float* channel[2] = { nullptr, nullptr };
    int length = 0;
};

/** The responses as the engine holds them, each in series with the next. */
struct SeriesResponses
{
    std::array<StereoResponse, 2> hrir; // per unit, at the engine rate, before hrirScale
    StereoResponse studio;
    std::array<StereoResponse, 2> room; // per unit
    StereoResponse correction;
    float hrirScale = 1.0f;
};

/** Linear convolution of a and b (length a + b - 1), by FFT in double precision. */
std::vector<double> convolve (const std::vector<double>& a, const std::vector<double>& b);

struct FoldedGraph
{
    static constexpr int units = 2, ears = 2;

    /** [unit][ear]: the dry and room paths from input u to ear e, before the correction. */
    std::array<std::array<std::vector<float>, ears>, units> dry, room;
    /** [ear]: the correction filter of output e. */
    std::array<std::vector<float>, ears> correction;
    /** [unit][ear]: dry and room with the correction of ear e folded in as well. */
    std::array<std::array<std::vector<float>, ears>, units> correctedDry, correctedRoom;

    explicit FoldedGraph (const SeriesResponses& responses);
};
