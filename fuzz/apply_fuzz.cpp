// libFuzzer target: applies a fuzzed patch to a fuzzed reference in-process,
// through the same library code as the program, and checks the result.
#include <cstdio>
#include <cstdlib>

#include "apply_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = molven::fuzz::checkInput({data, size});
    if (!broken.empty()) {
        std::fprintf(stderr, "molven apply_fuzz: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
