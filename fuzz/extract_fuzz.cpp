// libFuzzer target for expansion to files under the extraction rule
// (archive/extract_policy.h): the input is a whole archive image, extracted
// into a sandbox whose chosen directory holds symlinks, a FIFO and a
// read-only file.
// Anything that appears or changes outside the chosen directory aborts.
// See fuzz/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/extract_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem;
    if (!ExtractInSandbox(data, size, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
