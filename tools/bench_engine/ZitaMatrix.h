// The engine's folded convolution graph (see FoldedGraph.h) on one zita-convolver instance, as a
// reference the bench compares against.
//
// One Convproc, latency-free (quantum = minpart = block), 2 inputs and 4 outputs: input u reaches
// output e through the dry path with the correction of ear e folded in, and output 2 + e through the
// room path with the same correction folded in; out_e = output e + ambience x output (2 + e). Eight
// paths, one set of worker threads, one synchronous wait per block, FFTW plans measured and zita's
// vector multiply-add on. A Convproc convolves every path in one stage, so the correction, which runs
// after the sum of the units, can only be held folded.
#pragma once

#include "FoldedGraph.h"

#include <zita-convolver.h>

#include <memory>
#include <string>

class ZitaMatrix
{
public:
    ZitaMatrix() = default;
    ~ZitaMatrix();

    /** Configures the instance for blocks of blockSize and loads the graph's corrected paths; on failure
        returns false and says why in error. */
    bool configure (const FoldedGraph& graph, float ambience, int blockSize, std::string& error);

    /** Starts the worker threads with the given absolute priority and scheduling policy. */
    bool start (int priority, int policy, std::string& error);

    /** Renders one block of blockSize frames (stereo in, stereo out); waits for the workers it needs. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight) noexcept;

    /** Stops the worker threads and waits until they say they have ended. */
    void stop();

    /** Frees the instances stopped long enough ago (all of them with `all`, after a pause); see the source. */
    static void freeRetired (bool all);

    ZitaMatrix (const ZitaMatrix&) = delete;
    ZitaMatrix& operator= (const ZitaMatrix&) = delete;

private:
    std::unique_ptr<Convproc> convolver = std::make_unique<Convproc>();
    int block = 0;
    float ambience = 0.0f;
    bool running = false, started = false;
};
