#include "scenario.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "patch/encode.hpp"

namespace molven::test {

ReferenceModel::ReferenceModel(Bytes reference) : file(std::move(reference)) {
    refill(0);
    fill = std::min<int64_t>(static_cast<int64_t>(file.size()), 32000);
}

// One chunk buffer, set to spaces once per fill; only whole chunks land
// in the window, and a short read ends the file for good.
void ReferenceModel::refill(int64_t n) {
    std::array<uint8_t, 100> chunk;
    chunk.fill(' ');
    while (!exhausted && n + 100 <= 32000) {
        const size_t k = std::min<size_t>(100, file.size() - readAt);
        if (k > 0) std::memcpy(chunk.data(), file.data() + readAt, k);
        readAt += k;
        if (k < 100) exhausted = true;
        std::memcpy(&window[static_cast<size_t>(n) + 1], chunk.data(), 100);
        n += 100;
    }
}

void ReferenceModel::move(int64_t m) {
    fill -= m;
    moved += m;
    std::memmove(&window[1], &window[static_cast<size_t>(m) + 1], static_cast<size_t>(fill));
    refill(fill);
    fill = std::min<int64_t>(static_cast<int64_t>(file.size()) - moved, 32000);
}

Scenario::Scenario(Bytes reference) : ref(std::move(reference)) {}

uint8_t Scenario::refAt(int64_t position) const {
    if (position < 1 || position > 32000) throw std::logic_error("scenario reads outside the window");
    return ref.window[static_cast<size_t>(position)];
}

void Scenario::record(size_t offset, int codecase, bool isMove) {
    steps.push_back({offset, isMove});
    trace += "Attempting codecase " + std::to_string(codecase) + ", Ptroffset " + std::to_string(ptroffset) +
             ", Cnt " + std::to_string(cnt) + ", code " + std::to_string(patch.stream[offset]) +
             "\n           Differences: " + std::to_string(d[0]) + ", " + std::to_string(d[1]) + ", " +
             std::to_string(d[2]) + ", " + std::to_string(d[3]) + "\n";
}

Scenario& Scenario::literal(const Bytes& bytes) {
    const size_t at = patch.stream.size();
    patch.literal(bytes);
    record(at, 1, false);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    cnt += static_cast<int64_t>(bytes.size());
    return *this;
}

Scenario& Scenario::copy(int count) {
    const size_t at = patch.stream.size();
    patch.copy(count);
    record(at, 2, false);
    for (int k = 1; k <= 16 * count; ++k) expected.push_back(refAt(cnt + ptroffset + k));
    cnt += 16 * count;
    return *this;
}

Scenario& Scenario::adjust(int64_t delta) {
    // Large deltas take several instructions; each gets its record.
    const size_t at = patch.stream.size();
    patch.adjust(delta);
    return interpretAdjustments(at);
}

Scenario& Scenario::adjustBytes(const Bytes& instructions) {
    const size_t at = patch.stream.size();
    patch.raw(instructions);
    return interpretAdjustments(at);
}

Scenario& Scenario::interpretAdjustments(size_t at) {
    while (at < patch.stream.size()) {
        const uint8_t code = patch.stream[at];
        record(at, 3, false);
        const int size = (code >> 4) + 1;
        int64_t v = patch.stream[at + 1];
        if (size == 2) v = v * 256 + patch.stream[at + 2];
        if (size == 1 && v == 0) v = 256;
        ptroffset += (code & 1) ? -v : v;
        at += static_cast<size_t>(size) + 1;
    }
    return *this;
}

Scenario& Scenario::difference(int reg, int value) {
    const size_t at = patch.stream.size();
    patch.difference(reg, value);
    record(at, 4, false);
    d[static_cast<size_t>(reg - 1)] = value;
    return *this;
}

Scenario& Scenario::move(int amount) {
    const size_t at = patch.stream.size();
    patch.move(amount);
    record(at, 5, true);
    trace += "Moving old file by " + std::to_string(amount) + "\n";
    cnt -= amount;
    ref.move(amount);
    return *this;
}

Scenario& Scenario::counted(const Bytes& bytes) {
    const size_t at = patch.stream.size();
    patch.counted(bytes);
    record(at, 6, false);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    cnt += static_cast<int64_t>(bytes.size());
    finished = true;
    return *this;
}

Scenario& Scenario::run(int codecase, std::vector<uint8_t> regs, const Bytes& choices) {
    const int code1 = runCode1(codecase, regs);
    if (code1 == 0) throw std::logic_error("no opcode runs over these registers");
    const size_t at = patch.stream.size();
    patch.run(code1, choices);
    record(at, codecase, false);
    for (uint8_t c : choices) {
        const int value = refAt(cnt + ptroffset + 1) + (c ? d[static_cast<size_t>(regs[c - 1] - 1)] : 0);
        if (value < 0 || value > 255) throw std::logic_error("scenario emits a value outside 0..255");
        expected.push_back(static_cast<uint8_t>(value));
        ++cnt;
    }
    return *this;
}

Scenario& Scenario::raw(const Bytes& bytes, bool step) {
    if (step) steps.push_back({patch.stream.size(), !bytes.empty() && bytes[0] == 0x60});
    patch.raw(bytes);
    return *this;
}

Bytes Scenario::bytes() {
    patch.sums(ref.file, expected);
    return patch.bytes();
}

std::string percentText(int64_t percent) {
    std::string digits = std::to_string(percent);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), ' ');
    return digits + "%\b\b\b\b";
}

// The window slides by 12000 once the cursor has passed 24000, as long as
// the patch reaches past the window; every report shows the bytes before
// the cursor as a share of the patch.
std::string Scenario::progress(bool complete) {
    const int64_t header = static_cast<int64_t>(encodeHeader(patch.header).size());
    const int64_t size = header + static_cast<int64_t>(patch.stream.size());
    int64_t consumed = 0;
    // The first load keeps the limit at 24000 for a patch of exactly 32000
    // bytes; after a slide, one that ends within the window is read to its end.
    auto limitNow = [&] {
        if (consumed == 0) return size < 32000 ? size : int64_t{24000};
        return size - consumed <= 32000 ? size - consumed : int64_t{24000};
    };
    std::string out;
    auto show = [&](int64_t position) { out += percentText(position * 100 / size); };
    auto reach = [&](int64_t position) {
        while (position - consumed + 1 > limitNow() && limitNow() + consumed < size) {
            show(position);
            consumed += 12000;
        }
    };
    for (const Step& s : steps) {
        const int64_t position = header + static_cast<int64_t>(s.offset);
        reach(position);
        show(position);
        if (s.move) show(position);
    }
    if (complete) {
        reach(size);
        show(size);
    }
    return out;
}

std::string bannerBytes() {
    return "MOLVEN binary patch applier - written by the molven developers\n" + std::string(77, '-') + "\n\n";
}

std::string announcement(const std::string& newName, const std::string& refName, const std::string& patchName) {
    return "Creating " + newName + " from " + refName + " and " + patchName + " ... ";
}

Scenario smallScenario() {
    Scenario s(randomBytes(3000, 11));
    s.copy(64).literal(randomBytes(32, 12)).counted(bytesOf("tail"));
    return s;
}

void place(const TempDir& dir, Scenario& s, const std::string& patchName, const std::string& refName) {
    writeFile(dir.file(patchName), s.bytes());
    writeFile(dir.file(refName), s.reference());
}

}  // namespace molven::test
