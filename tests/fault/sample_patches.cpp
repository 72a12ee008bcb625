#include "sample_patches.hpp"

#include <random>

#include "patch/encode.hpp"
#include "patch/opcode.hpp"

namespace molven::test {

void ScriptedPatch::literal(const Bytes& bytes) {
    builder.literal(bytes);
    result.insert(result.end(), bytes.begin(), bytes.end());
}

void ScriptedPatch::copy(int count) {
    builder.copy(count);
    const size_t p = position();
    result.insert(result.end(), reference.begin() + static_cast<ptrdiff_t>(p),
                  reference.begin() + static_cast<ptrdiff_t>(p + 16 * static_cast<size_t>(count)));
}

void ScriptedPatch::adjust(int64_t delta) {
    builder.adjust(delta);
    ptroffset += delta;
}

void ScriptedPatch::difference(int reg, int value) {
    builder.difference(reg, value);
    d[static_cast<size_t>(reg - 1)] = value;
}

void ScriptedPatch::run(int code1, const Bytes& choices) {
    builder.run(code1, choices);
    const Instruction& in = kOpcodeTable[static_cast<size_t>(code1)];
    for (uint8_t choice : choices) {
        const int diff = choice ? d[in.regs[choice - 1] - 1u] : 0;
        result.push_back(static_cast<uint8_t>(reference[position()] + diff));
    }
}

void ScriptedPatch::move(int amount) { builder.move(amount); }

void ScriptedPatch::counted(const Bytes& bytes) {
    builder.counted(bytes);
    result.insert(result.end(), bytes.begin(), bytes.end());
}

SamplePatch ScriptedPatch::finish() {
    builder.sums(reference, result);
    return {reference, builder.bytes(), result};
}

Bytes mildBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(20 + gen() % 211);
    return b;
}

namespace {

Bytes choicesFor(int code1, size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    const int nregs = kOpcodeTable[static_cast<size_t>(code1)].nregs;
    Bytes c(n);
    for (auto& x : c) x = static_cast<uint8_t>(gen() % static_cast<uint32_t>(nregs + 1));
    return c;
}

}  // namespace

SamplePatch smallSample() {
    ScriptedPatch s(mildBytes(2000, 11));
    s.builder.stamp(1600000000);
    s.copy(2);
    s.literal(randomBytes(32, 12));
    s.adjust(-32);
    s.difference(1, 3);
    s.difference(2, -4);
    s.difference(3, 15);
    s.difference(4, -20);
    const int single = runCode1(kSingleDifferenceRun, std::array<uint8_t, 1>{1});
    const int pair = runCode1(kPairDifferenceRun, std::array<uint8_t, 2>{2, 4});
    const int triple = runCode1(kTripleDifferenceRun, std::array<uint8_t, 3>{1, 3, 4});
    const int quad = runCode1(kQuadDifferenceRun, std::array<uint8_t, 4>{1, 2, 3, 4});
    s.run(single, choicesFor(single, 16, 1));
    s.run(pair, choicesFor(pair, 32, 2));
    s.run(triple, choicesFor(triple, 16, 3));
    s.run(quad, choicesFor(quad, 16, 4));
    s.adjust(300);
    s.copy(1);
    s.move(200);
    s.copy(3);
    s.counted(bytesOf("the end of the new file"));
    return s.finish();
}

SamplePatch largeSample() {
    ScriptedPatch s(mildBytes(200000, 21));
    const int kinds[] = {2, 7, 12, 15};
    for (int i = 0; i < 100; ++i) {
        s.literal(randomBytes(512, 100 + static_cast<uint32_t>(i)));
        s.adjust(-512);
        s.copy(64);
        if (i % 10 == 0) s.difference(1 + i / 10 % 4, (i % 3) * 5 - 5);
        const int code1 = kinds[i % 4];
        s.run(code1, choicesFor(code1, 128, static_cast<uint32_t>(i)));
        s.move(1100);
    }
    s.counted(bytesOf("end"));
    return s.finish();
}

SamplePatch bulkSample(size_t size) {
    ScriptedPatch s(mildBytes(4096, 31));
    while (s.result.size() + 1024 <= size) {
        s.copy(64);
        s.adjust(-1024);
    }
    s.counted({});
    return s.finish();
}

}  // namespace molven::test
