// The SOFA reader: reads the profile on its standard input with libmysofa and answers on its standard
// output with the arrays the renderer takes, or why not (tavrel/engine/SofaReading.h). The engine starts
// it for each new file, so that a file on which libmysofa loops for ever or crashes costs a process of
// its own, within its own limits and sandbox, and never the host.
//
//   tavrel-sofa <id of the process that starts it>
#include "ReaderProgram.h"

int main (int argc, char** argv)
{
    return tavrel::sofa::runReader (argc, argv);
}
