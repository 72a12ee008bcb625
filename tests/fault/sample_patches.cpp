/*
 * Scripts patches step by step over a seeded reference, while the ScriptedPatch gathers the output
 * they should give. Each sample function ends in finish, which returns reference, patch and
 * expected output together. Fixed seeds give the same generator sequence on every run.
 */
#include "sample_patches.hpp"

#include <random>

namespace molven::test {

Bytes mildBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    // The remainder is 0..210; from the extremes, a difference of -20 takes 20 to 0 and one of 15
    // takes 230 to 245, both still bytes.
    for (auto& x : b) x = static_cast<uint8_t>(20 + gen() % 211);
    return b;
}

namespace {

// Choices of a run over `nregs` registers: 0 for none, else the register's place.
Bytes choicesFor(size_t nregs, size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes c(n);
    // The extra value makes room for 0: two registers give choices 0..2.
    for (auto& x : c) x = static_cast<uint8_t>(gen() % static_cast<uint32_t>(nregs + 1));
    return c;
}

SamplePatch finish(ScriptedPatch& s) {
    const Bytes patch = s.bytes();
    return {s.reference(), patch, s.expected};
}

}  // namespace

SamplePatch smallSample() {
    ScriptedPatch s(mildBytes(2000, 11));
    s.patch.stamp(1600000000);
    s.copy(2);
    s.literal(randomBytes(32, 12));
    s.adjust(-32);
    s.difference(1, 3);
    s.difference(2, -4);
    s.difference(3, 15);
    s.difference(4, -20);
    s.run(7, {1}, choicesFor(1, 16, 1));
    s.run(8, {2, 4}, choicesFor(2, 32, 2));
    s.run(10, {1, 3, 4}, choicesFor(3, 16, 3));
    s.run(9, {1, 2, 3, 4}, choicesFor(4, 16, 4));
    s.adjust(300);
    s.copy(1);
    s.move(200);
    s.copy(3);
    s.counted(bytesOf("the end of the new file"));
    return finish(s);
}

SamplePatch largeSample() {
    ScriptedPatch s(mildBytes(200000, 21));
    // Runs by code1 2, 7, 12 and 15: single on D1, pair on D1 D3, quad, triple on D1 D2 D4.
    struct Kind {
        int codecase;
        std::vector<uint8_t> regs;
    };
    const Kind kinds[] = {{7, {1}}, {8, {1, 3}}, {9, {1, 2, 3, 4}}, {10, {1, 2, 4}}};
    for (int i = 0; i < 100; ++i) {
        // The literals alone come to 100 times 512, 51200 bytes, each block from its own seed.
        s.literal(randomBytes(512, 100 + static_cast<uint32_t>(i)));
        s.adjust(-512);
        s.copy(64);
        // Every tenth round, the first argument cycles through 1..4 and the second through -5, 0
        // and 5: round 20 gives 3 and 5.
        if (i % 10 == 0) s.difference(1 + i / 10 % 4, (i % 3) * 5 - 5);
        const Kind& k = kinds[i % 4];
        s.run(k.codecase, k.regs, choicesFor(k.regs.size(), 128, static_cast<uint32_t>(i)));
        s.move(1100);
    }
    s.counted(bytesOf("end"));
    return finish(s);
}

SamplePatch bulkSample(size_t size) {
    ScriptedPatch s(mildBytes(4096, 31));
    // A turn starts only while 1024 more bytes fit: for a size of 3000, at 1976 bytes or fewer.
    while (s.expected.size() + 1024 <= size) {
        s.copy(64);
        s.adjust(-1024);
    }
    s.counted({});
    return finish(s);
}

}  // namespace molven::test
