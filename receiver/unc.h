// unc: extracts the cramfs file system at the start of a flash image into a new folder.
//   unc DIR IMAGE
#pragma once

#include <stddef.h>

namespace qbrx {

// Exit status: 0 when everything was extracted, 1 otherwise (usage, refused image, or any entry
// that could not be extracted; those are named on err).
int runUnc(int argc, char** argv, int out, int err);

// Highest amount of memory the extraction had mapped at once, in bytes.
size_t uncMemoryHighWater();

} // namespace qbrx
