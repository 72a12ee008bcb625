// Writes the example patch of the README with the test builder: aligned
// 16-byte blocks that the old file has at the same place are copied, the
// others are carried as literals, and the tail as a counted literal.
#include <cstdio>
#include <string>

#include "patch_builder.hpp"

using namespace molven::test;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OLD NEW PATCH\n", argv[0]);
        return 1;
    }
    const Bytes old = readFile(argv[1]);
    const Bytes now = readFile(argv[2]);
    PatchBuilder p;
    p.names("new.txt", "old.txt").stamp(1797897600);  // 2026-12-22 00:00:00 UTC
    size_t at = 0;
    while (at + 16 <= now.size()) {
        const bool same = at + 16 <= old.size() && std::equal(now.begin() + at, now.begin() + at + 16, old.begin() + at);
        size_t n = 16;
        while (n < 1024 && at + n + 16 <= now.size() &&
               (at + n + 16 <= old.size() &&
                std::equal(now.begin() + at + n, now.begin() + at + n + 16, old.begin() + at + n)) == same)
            n += 16;
        if (same)
            p.copy(static_cast<int>(n / 16));
        else
            p.literal(std::span(now).subspan(at, n));
        at += n;
    }
    p.counted(std::span(now).subspan(at));
    p.sums(old, now);
    writeFile(argv[3], p.bytes());
    return 0;
}
