#include <array>

#include "patch/bit_reader.hpp"
#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// What a code word that starts with a given 3 bits selects, and its length.
struct CodeEntry {
    uint8_t reg = 0;  // 1..4, or 0 for none
    uint8_t length = 0;
};

// Two code words that start with a given 6 bits (each is 1 to 3 bits long).
struct CodePair {
    uint8_t first = 0;
    uint8_t second = 0;
    uint8_t length = 0;
};
using CodeTable = std::array<std::array<CodePair, 64>, 16>;  // by code1, then by the next 6 bits

// Derived from readCodeWord itself, so that the two cannot disagree.
CodeEntry decodeOne(int code1, int bits3) {
    static InputWindow w;
    w.buffer[1] = static_cast<uint8_t>(bits3 << 5);
    w.cursor = 1;
    BitReader r;
    beginRun(r);
    const int reg = readCodeWord(r, w, kOpcodeTable[static_cast<size_t>(code1)]);
    return {static_cast<uint8_t>(reg), static_cast<uint8_t>(r.bitindex)};
}

CodeTable buildCodeTable() {
    CodeTable t{};
    for (int code1 = 2; code1 < 16; ++code1) {
        for (int bits = 0; bits < 64; ++bits) {
            const CodeEntry a = decodeOne(code1, bits >> 3);
            const CodeEntry b = decodeOne(code1, (bits << a.length >> 3) & 7);
            t[static_cast<size_t>(code1)][static_cast<size_t>(bits)] = {a.reg, b.reg,
                                                                         static_cast<uint8_t>(a.length + b.length)};
        }
    }
    return t;
}

const CodeTable kCodeTable = buildCodeTable();

uint64_t bigEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// The whole run at once, when every byte it can touch lies inside both
// windows and every value lies in 0..255. Otherwise nothing is changed and
// false is returned, and the run is done code word by code word, which
// fails at the exact byte.
bool wholeRun(Engine& e, const Instruction& in) {
    const int n = 16 * in.count;
    const int64_t bits = e.patch->cursor + 1;
    const int64_t first = e.state.cnt + e.state.ptroffset + 1;
    // At most 48 bits per 16 code words: each group of 16 is decoded from 8
    // bytes loaded at its first bit, so up to 6 * count + 2 bytes are read.
    if (bits + 6 * in.count + 1 > kWindowSize || first < 1 || first + n - 1 > kWindowSize) return false;
    const uint8_t* p = &e.patch->buffer[static_cast<size_t>(bits)];
    const uint8_t* ref = &e.ref->buffer[static_cast<size_t>(first)];
    const auto& table = kCodeTable[in.code1];
    const std::array<int32_t, 5> delta{0, e.state.d[0], e.state.d[1], e.state.d[2], e.state.d[3]};
    std::array<uint8_t, 128> out;
    uint32_t outside = 0;
    size_t pos = 0;  // bits taken
    for (int k = 0; k < n; k += 16) {
        uint64_t word = bigEndian64(p + (pos >> 3)) << (pos & 7);
        for (int j = k; j < k + 16; j += 2) {
            const CodePair c = table[word >> 58];
            word <<= c.length;
            pos += c.length;
            const int32_t v0 = ref[j] + delta[c.first];
            const int32_t v1 = ref[j + 1] + delta[c.second];
            outside |= (static_cast<uint32_t>(v0) | static_cast<uint32_t>(v1)) & ~0xFFu;
            out[static_cast<size_t>(j)] = static_cast<uint8_t>(v0);
            out[static_cast<size_t>(j + 1)] = static_cast<uint8_t>(v1);
        }
    }
    if (outside) return false;
    emitBytes(*e.sink, {out.data(), static_cast<size_t>(n)});
    e.patch->cursor = bits + static_cast<int64_t>((pos + 7) / 8);
    e.state.cnt += n;
    return true;
}

}  // namespace

void executeRun(Engine& e, const Instruction& in) {
    if (wholeRun(e, in)) return;
    BitReader r;
    beginRun(r);
    InputWindow& w = *e.patch;
    w.cursor += 1;
    const int n = 16 * in.count;
    for (int k = 0; k < n; ++k) {
        const int reg = readCodeWord(r, w, in);
        const int64_t position = e.state.cnt + e.state.ptroffset + 1;
        if (position < 1 || position > kWindowSize) failReferencePosition(position);
        const int32_t value = e.ref->buffer[static_cast<size_t>(position)] + (reg ? e.state.d[reg - 1] : 0);
        emit(*e.sink, value);
        e.state.cnt += 1;
    }
}

}  // namespace molven
