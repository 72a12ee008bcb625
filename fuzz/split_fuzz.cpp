// libFuzzer target: the public decoder fed in several splits against itself
// and against molven_apply_memory (split_check.hpp).
#include <cstdio>
#include <cstdlib>

#include "split_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = molven::fuzz::checkSplitInput({data, size});
    if (!broken.empty()) {
        std::fprintf(stderr, "molven split_fuzz: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
