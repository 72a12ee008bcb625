// Throughput of the applier's kernels, in-process: each benchmark builds one
// patch with the instruction writers, then applies it from memory with a
// drain that discards the output.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "engine/apply.hpp"
#include "patch/sumcheck.hpp"
#include "patch/encode.hpp"
#include "patch/header.hpp"
#include "patch/opcode.hpp"

namespace {

using namespace molven;
using Bytes = std::vector<uint8_t>;

// Output bytes between two reference moves: a multiple of 100 (so the window
// mirrors the file exactly) and of 128 (a whole number of the longest runs),
// well inside one window.
constexpr int64_t kSegment = 16000;
constexpr int64_t kSegments = 512;  // about 8 MB of output per apply
constexpr int64_t kOutput = kSegment * kSegments;
constexpr int64_t kMaxOffset = 4096;  // AdjustOffset stays within 0..kMaxOffset

// A patch under construction together with the new file it rebuilds, which
// the writer keeps in step so that the header's Sumcheck is right.
struct Stream {
    const Bytes& ref;
    Bytes patch{};
    Bytes out{};
    int64_t ptroffset = 0;
    std::array<int, 4> d{};
    std::mt19937 rng{12345};
};

int64_t refIndex(const Stream& s) { return static_cast<int64_t>(s.out.size()) + s.ptroffset; }

void copy(Stream& s, int count) {
    appendBlockCopy(s.patch, count);
    const auto* from = s.ref.data() + refIndex(s);
    s.out.insert(s.out.end(), from, from + 16 * count);
}

void literal(Stream& s, int count) {
    Bytes bytes(static_cast<size_t>(16 * count));
    for (auto& b : bytes) b = static_cast<uint8_t>(s.rng());
    appendBlockLiteral(s.patch, bytes);
    s.out.insert(s.out.end(), bytes.begin(), bytes.end());
}

void counted(Stream& s, int n) {
    Bytes bytes(static_cast<size_t>(n));
    for (auto& b : bytes) b = static_cast<uint8_t>(s.rng());
    appendCountedLiteral(s.patch, bytes);
    s.out.insert(s.out.end(), bytes.begin(), bytes.end());
}

void setDifference(Stream& s, int reg, int value) {
    appendSetDifference(s.patch, reg, value);
    s.d[static_cast<size_t>(reg - 1)] = value;
}

void adjust(Stream& s, int64_t delta) {
    appendAdjustOffset(s.patch, delta);
    s.ptroffset += delta;
}

// A run of `count` units over the opcode's registers; about half the bytes
// select a register, spread evenly over them.
void run(Stream& s, int code1, int count) {
    const Instruction& in = kOpcodeTable[static_cast<size_t>(code1)];
    Bytes choices(static_cast<size_t>(16 * count));
    const int64_t base = refIndex(s);
    for (size_t k = 0; k < choices.size(); ++k) {
        const int pick = static_cast<int>(s.rng() % (2 * in.nregs));
        const int choice = pick < in.nregs ? pick + 1 : 0;
        choices[k] = static_cast<uint8_t>(choice);
        const int delta = choice ? s.d[in.regs[static_cast<size_t>(choice - 1)] - 1] : 0;
        s.out.push_back(static_cast<uint8_t>(s.ref[static_cast<size_t>(base) + k] + delta));
    }
    appendDifferenceRun(s.patch, code1, choices);
}

// Ends a segment: the window moves on by the bytes just produced.
void move(Stream& s) { appendMoveReference(s.patch, static_cast<int>(kSegment)); }

// Reference bytes in 16..239, so that registers of -16..16 never leave 0..255.
Bytes makeReference() {
    Bytes ref(static_cast<size_t>(kOutput + kMaxOffset + 2 * kSegment + 32000));
    std::mt19937 rng(777);
    for (auto& b : ref) b = static_cast<uint8_t>(16 + rng() % 224);
    return ref;
}

const Bytes& reference() {
    static const Bytes ref = makeReference();
    return ref;
}

Bytes finish(Stream& s) {
    counted(s, 0);
    PatchHeader h;
    h.newname = "new";
    h.refname = "old";
    h.refsum = sumcheckOf(std::span(s.ref).first(1000));
    h.newsum = sumcheckOf(s.out);
    Bytes bytes = encodeHeader(h);
    bytes.insert(bytes.end(), s.patch.begin(), s.patch.end());
    return bytes;
}

template <typename Segment>
Bytes buildPatch(Segment segment) {
    Stream s{reference(), {}, {}};
    for (int i = 1; i <= 4; ++i) setDifference(s, i, i % 2 ? i * 3 : -i * 3);
    for (int64_t k = 0; k < kSegments; ++k) {
        segment(s);
        move(s);
    }
    return finish(s);
}

bool discard(void*, std::span<const uint8_t>) { return true; }

void applyLoop(benchmark::State& state, const Bytes& patch, const Bytes& ref = reference()) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    int64_t emitted = 0;
    for (auto _ : state) {
        attachMemory((*sources)[0], patch);
        attachMemory((*sources)[1], ref);
        const ApplyResult r = applyPatch((*sources)[0], (*sources)[1], true, discard, nullptr);
        if (!r.ok()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        emitted += r.emitted;
    }
    state.SetBytesProcessed(emitted);
    state.counters["patch_bytes"] = static_cast<double>(patch.size());
}

void BM_BlockCopy(benchmark::State& state) {
    static const Bytes patch = buildPatch([](Stream& s) {
        for (int i = 0; i < 15; ++i) copy(s, 64);
        copy(s, 40);
    });
    applyLoop(state, patch);
}

void BM_BlockLiteral(benchmark::State& state) {
    static const Bytes patch = buildPatch([](Stream& s) {
        for (int i = 0; i < 15; ++i) literal(s, 64);
        literal(s, 40);
    });
    applyLoop(state, patch);
}

void BM_BlockCopyShort(benchmark::State& state) {
    static const Bytes patch = buildPatch([](Stream& s) {
        for (int i = 0; i < 1000; ++i) copy(s, 1);
    });
    applyLoop(state, patch);
}

// code1 2..5 single, 6..11 pair, 12 quad, 13..15 triple.
void BM_DifferenceRun(benchmark::State& state) {
    const int code1 = static_cast<int>(state.range(0));
    const Bytes patch = buildPatch([code1](Stream& s) {
        for (int i = 0; i < 125; ++i) run(s, code1, 8);
    });
    applyLoop(state, patch);
}

void BM_CountedLiteral(benchmark::State& state) {
    static const Bytes patch = buildPatch([](Stream& s) {
        for (int i = 0; i < 64; ++i) counted(s, 250);
    });
    applyLoop(state, patch);
}

// What a creator's output looks like: copies of varied length, short
// literals, offset changes and runs of every kind, with a move per segment.
void mixedSegment(Stream& s) {
    static constexpr int kRunCodes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int64_t left = kSegment;
    while (left > 0) {
        const int kind = static_cast<int>(s.rng() % 8);
        const int count = 1 + static_cast<int>(s.rng() % 8);
        if (16 * count > left) {
            copy(s, static_cast<int>(left / 16));
            break;
        }
        if (kind <= 2) {
            const int n = std::min<int>(static_cast<int>(left / 16), 1 + static_cast<int>(s.rng() % 64));
            copy(s, n);
            left -= 16 * n;
            continue;
        }
        if (kind == 3) literal(s, count);
        if (kind == 4) counted(s, 16 * count);
        if (kind >= 5) run(s, kRunCodes[s.rng() % 14], count);
        left -= 16 * count;
        if (kind == 7) adjust(s, s.ptroffset < kMaxOffset / 2 ? 300 : -300);
        if (kind == 6) setDifference(s, 1 + static_cast<int>(s.rng() % 4), static_cast<int>(s.rng() % 33) - 16);
    }
}

void BM_Mixed(benchmark::State& state) {
    static const Bytes patch = buildPatch(mixedSegment);
    applyLoop(state, patch);
}

void BM_Sumcheck(benchmark::State& state) {
    Bytes bytes(static_cast<size_t>(state.range(0)));
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    Sumcheck sum;
    for (auto _ : state) {
        addBytes(sum, bytes);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

Bytes readWhole(const char* name) {
    Bytes bytes;
    if (FILE* f = std::fopen(name, "rb")) {
        uint8_t chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// A real pair, in-process and from memory: MOLVEN_BENCH_PATCH names a
// patch in the extended format, MOLVEN_BENCH_OLD its reference.
void BM_PatchFile(benchmark::State& state) {
    const char* patchName = std::getenv("MOLVEN_BENCH_PATCH");
    const char* oldName = std::getenv("MOLVEN_BENCH_OLD");
    if (!patchName || !oldName) {
        state.SkipWithError("set MOLVEN_BENCH_PATCH and MOLVEN_BENCH_OLD");
        return;
    }
    static const Bytes patch = readWhole(patchName);
    static const Bytes old = readWhole(oldName);
    applyLoop(state, patch, old);
}

}  // namespace

BENCHMARK(BM_PatchFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockCopy);
BENCHMARK(BM_BlockCopyShort);
BENCHMARK(BM_BlockLiteral);
BENCHMARK(BM_CountedLiteral);
BENCHMARK(BM_DifferenceRun)->ArgName("code1")->Arg(2)->Arg(6)->Arg(12)->Arg(13);
BENCHMARK(BM_Mixed);
BENCHMARK(BM_Sumcheck)->Arg(1001)->Arg(1 << 16);
