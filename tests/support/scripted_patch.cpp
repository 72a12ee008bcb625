/*
 * Writes a patch one instruction at a time and carries out each on a model of the reference, so
 * that a test knows what an applier should produce. The instruction methods append to the stream,
 * record a trace entry and then update expected, cnt, ptroffset and d, which the next call builds
 * on. bytes() puts the Sumchecks in and gives the file; progress() replays the recorded steps
 * through a model window to predict the percentages shown.
 */
#include "scripted_patch.hpp"

#include <stdexcept>

#include "run_registers.hpp"

namespace molven::test {

ScriptedPatch::ScriptedPatch(Bytes reference) { modelLoadReference(ref, std::move(reference)); }

uint8_t ScriptedPatch::refAt(int64_t position) const { return modelAt(ref, position); }

// Call it after the instruction is in the stream, whose opcode it reads, and before its effects,
// since the trace shows the counters as they stood beforehand.
void ScriptedPatch::record(size_t offset, int codecase, bool isMove) {
    steps.push_back({offset, isMove});
    trace += "Attempting codecase " + std::to_string(codecase) + ", Ptroffset " + std::to_string(ptroffset) +
             ", Cnt " + std::to_string(cnt) + ", code " + std::to_string(patch.stream[offset]) +
             "\n           Differences: " + std::to_string(d[0]) + ", " + std::to_string(d[1]) + ", " +
             std::to_string(d[2]) + ", " + std::to_string(d[3]) + "\n";
}

ScriptedPatch& ScriptedPatch::literal(const Bytes& bytes) {
    const size_t at = patch.stream.size();
    patch.literal(bytes);
    record(at, 1, false);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    cnt += static_cast<int64_t>(bytes.size());
    return *this;
}

ScriptedPatch& ScriptedPatch::copy(int count) {
    const size_t at = patch.stream.size();
    patch.copy(count);
    record(at, 2, false);
    // Positions count from 1: with cnt 0 and ptroffset 5, copy(2) reads positions 6 to 37.
    for (int k = 1; k <= 16 * count; ++k) expected.push_back(refAt(cnt + ptroffset + k));
    cnt += 16 * count;
    return *this;
}

ScriptedPatch& ScriptedPatch::adjust(int64_t delta) {
    // Large deltas take several instructions; each gets its record.
    const size_t at = patch.stream.size();
    patch.adjust(delta);
    return interpretAdjustments(at);
}

// The bytes must be whole adjust instructions; they are decoded as such without a look at the
// opcode's kind.
ScriptedPatch& ScriptedPatch::adjustBytes(const Bytes& instructions) {
    const size_t at = patch.stream.size();
    patch.raw(instructions);
    return interpretAdjustments(at);
}

ScriptedPatch& ScriptedPatch::interpretAdjustments(size_t at) {
    while (at < patch.stream.size()) {
        const uint8_t code = patch.stream[at];
        record(at, 3, false);
        // The high four bits give the operand bytes less one, high byte first, and the lowest bit
        // the sign. Operands 01 2C with that bit set move ptroffset by -300. A single operand byte
        // of 0 stands for 256.
        const int size = (code >> 4) + 1;
        int64_t v = patch.stream[at + 1];
        if (size == 2) v = v * 256 + patch.stream[at + 2];
        if (size == 1 && v == 0) v = 256;
        ptroffset += (code & 1) ? -v : v;
        at += static_cast<size_t>(size) + 1;
    }
    return *this;
}

ScriptedPatch& ScriptedPatch::difference(int reg, int value) {
    const size_t at = patch.stream.size();
    patch.difference(reg, value);
    record(at, 4, false);
    d[static_cast<size_t>(reg - 1)] = value;
    return *this;
}

ScriptedPatch& ScriptedPatch::move(int amount) {
    const size_t at = patch.stream.size();
    patch.move(amount);
    record(at, 5, true);
    trace += "Moving old file by " + std::to_string(amount) + "\n";
    // From here on cnt is no longer the output length: after 2048 bytes, a move by 1000 leaves
    // 1048. expected keeps the whole output.
    cnt -= amount;
    modelMove(ref, amount);
    return *this;
}

ScriptedPatch& ScriptedPatch::counted(const Bytes& bytes) {
    const size_t at = patch.stream.size();
    patch.counted(bytes);
    record(at, 6, false);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    cnt += static_cast<int64_t>(bytes.size());
    finished = true;
    return *this;
}

ScriptedPatch& ScriptedPatch::run(int codecase, std::vector<uint8_t> regs, const Bytes& choices) {
    const int code1 = runCode1For(codecase, regs);
    if (code1 == 0) throw std::logic_error("no opcode runs over these registers");
    const size_t at = patch.stream.size();
    patch.run(code1, choices);
    record(at, codecase, false);
    for (uint8_t c : choices) {
        // Choice 0 takes the reference byte alone; choice c adds the difference of the c-th listed
        // register. With regs {2, 4}, choice 2 adds d[3].
        const int value = refAt(cnt + ptroffset + 1) + (c ? d[static_cast<size_t>(regs[c - 1] - 1)] : 0);
        if (value < 0 || value > 255) throw std::logic_error("scenario emits a value outside 0..255");
        expected.push_back(static_cast<uint8_t>(value));
        ++cnt;
    }
    return *this;
}

// Nothing is interpreted: expected, cnt and the trace stay as they are. With step set, progress()
// counts the bytes as one instruction.
ScriptedPatch& ScriptedPatch::raw(const Bytes& bytes, bool step) {
    if (step) steps.push_back({patch.stream.size(), !bytes.empty() && bytes[0] == 0x60});
    patch.raw(bytes);
    return *this;
}

// Call it after the last instruction, as the result's Sumcheck covers the output expected so far.
Bytes ScriptedPatch::bytes() {
    patch.sums(ref.file, expected);
    return patch.bytes();
}

std::string percentText(int64_t percent) {
    std::string digits = std::to_string(percent);
    // Padding to three digits makes each report four characters wide, which the four backspaces
    // step back over: 7 gives "  7%".
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), ' ');
    return digits + "%\b\b\b\b";
}

// Every report shows the bytes before the cursor as a share of the patch;
// a slide reports before it moves the window.
std::string ScriptedPatch::progress(bool complete) {
    ModelWindow w;
    modelLoadPatch(w, patch.bytes());
    // What precedes the stream is the header; adding its length turns a step's offset into a file
    // position. Sumchecks not yet set do not matter, as they take two bytes whatever their value.
    const int64_t header = w.filesize - static_cast<int64_t>(patch.stream.size());
    std::string out;
    auto show = [&](int64_t position) { out += percentText(position * 100 / w.filesize); };
    auto reach = [&](int64_t position) {
        // The cursor counts from 1 within the window: position 40 with nothing consumed gives 41.
        w.cursor = position - w.consumed + 1;
        // The window slides only while patch bytes remain beyond it, so the end of the file can
        // leave the cursor past the limit.
        while (w.cursor > w.limit && w.limit + w.consumed < w.filesize) {
            show(position);
            modelSlide(w);
        }
    };
    for (const Step& s : steps) {
        const int64_t position = header + static_cast<int64_t>(s.offset);
        reach(position);
        show(position);
        if (s.move) show(position);
    }
    if (complete) {
        reach(w.filesize);
        show(w.filesize);
    }
    return out;
}

}  // namespace molven::test
