// unc's logic built for this machine, for the comparison tests and the benchmark:
//   qb_unc_host DIR IMAGE
// With QB_UNC_MEMSTAT set it also prints the most memory the extraction had mapped at once.
#include <cstdio>
#include <cstdlib>

#include "unc.h"

int main(int argc, char** argv) {
    int status = qbrx::runUnc(argc, argv, 1, 2);
    if (std::getenv("QB_UNC_MEMSTAT"))
        std::fprintf(stderr, "unc: memory high-water %zu bytes\n", qbrx::uncMemoryHighWater());
    return status;
}
