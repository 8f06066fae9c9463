// The engine's filter matrix rebuilt on zita-convolver, as the reference the bench compares against.
//
// How it maps to the engine (one stage per Convproc, each latency-free: quantum = minpart = block):
//
//   engine                                         reference
//   unit u (u = 0, 1) takes input channel u        stage H: 2 in, 4 out; in u -> out 2u+e through
//     HRIR convolution, both ears fed the same       unit u's HRIR channel e (e = 0 left ear, 1 right),
//     input, then x hrirScale                        hrirScale folded into the response
//   studio convolution, channel e by studio[e]     stage S: 4 in, 4 out, diagonal; k = 2u+e by studio[e]
//   room convolution of the studio output,         stage R: 4 in, 4 out, diagonal; k = 2u+e by room_u[e]
//     unit 0 by the left room response, unit 1       (room_0 the left room response, room_1 the right)
//     by the right one, channel e by its channel e
//   studio + ambience x room, summed over units    y_e = sum over u of S_k + ambience x R_k (plain loop)
//   correction convolution, channel e by filter[e] stage C: 2 in, 2 out, diagonal
//
// 14 convolutions on each side. The engine's dry delay, balance, loudness meter and limiter have no
// counterpart here: the engine's figure includes them, the reference's does not.
#pragma once

#include <zita-convolver.h>

#include <array>
#include <string>
#include <vector>

/** A response of 2 channels as the reference reads it. */
struct StereoResponse
{
    const float* channel[2] = { nullptr, nullptr };
    int length = 0;
};

class ZitaMatrix
{
public:
    struct Responses
    {
        std::array<StereoResponse, 2> hrir; // per unit, at the engine rate, before hrirScale
        StereoResponse studio;
        std::array<StereoResponse, 2> room; // per unit
        StereoResponse correction;
        float hrirScale = 1.0f;
        float ambience = 0.4f;
    };

    ZitaMatrix() = default;
    ~ZitaMatrix();

    /** Configures every stage for blocks of blockSize and loads the responses; on failure returns false
        and says why in error. */
    bool configure (const Responses& responses, int blockSize, std::string& error);

    /** Starts the stages' worker threads with the given absolute priority and scheduling policy. */
    bool start (int priority, int policy, std::string& error);

    /** Renders one block of blockSize frames (stereo in, stereo out); waits for the workers it needs. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight) noexcept;

    /** Stops the worker threads and waits for them to end. */
    void stop();

    ZitaMatrix (const ZitaMatrix&) = delete;
    ZitaMatrix& operator= (const ZitaMatrix&) = delete;

private:
    Convproc hrirStage, studioStage, roomStage, correctionStage;
    int block = 0;
    float ambience = 0.0f;
    bool running = false;
};
