// The SOFA reader program's whole run, as a function: the reader's main calls it, and so do the test
// programs that stand in for a reader that misbehaves inside its sandbox.
#pragma once

namespace tavrel::sofa
{
/** Sets the reader's limits, enters its sandbox, calls insideSandbox (when given) and then reads the
    profile on standard input and answers on standard output (tavrel/engine/SofaReading.h). Returns the
    exit status when it returns at all. */
int runReader (int argc, char** argv, void (*insideSandbox)() = nullptr);
} // namespace tavrel::sofa
