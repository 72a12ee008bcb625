// Runs the library's file entry point once and prints its status and
// message: for tests that start it as a program of its own.
#include <cstdio>

#include "molven/molven.h"

int main(int argc, char** argv) {
    if (argc != 4) return 1;
    molven_result r{};
    const molven_status s = molven_apply_file(argv[1], argv[2], argv[3], 0, &r);
    std::printf("%d %s\n", static_cast<int>(s), r.message);
    return 0;
}
