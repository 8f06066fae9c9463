// The project's helper programs (the SOFA reader) for tests that link the engine themselves: they are
// found where the build puts them, not beside a bundle's shared object.
#pragma once

#include "tavrel/platform/HelperProcess.h"

namespace testsupport
{
inline void useBuiltHelperPrograms()
{
    tavrel::platform::setHelperProgramFolder (TAVREL_HELPER_PROGRAM_FOLDER);
}
} // namespace testsupport
