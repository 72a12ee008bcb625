#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "patch/header.hpp"
#include "patch/opcode.hpp"
#include "patch/trailer.hpp"

namespace molven {

// One instruction as the inspector saw it.
struct InstructionRecord {
    Instruction in;
    int64_t offset = 0;          // of the opcode byte in the patch file
    int64_t patchBytes = 0;      // the instruction's length in the patch
    int64_t output = 0;          // offset in the new file where it writes
    int64_t outputBytes = 0;
    int64_t value = 0;           // AdjustOffset delta, SetDifference value, move amount, literal length
    int64_t ptroffset = 0;       // after the instruction
    int64_t reference = 0;       // offset in the reference file of the first byte read
    int64_t moved = 0;           // reference window position after the instruction
    std::array<int32_t, 4> d{};  // D1..D4 as a run finds them
    int64_t bitBytes = 0;        // difference runs: bytes of code words
    std::array<uint8_t, 128> choices{};  // per output byte: 0 unchanged, else the register number
    bool trailer = false;        // one of the check trailer's instructions
};

struct KindTotals {
    int64_t count = 0;
    int64_t patchBytes = 0;
    int64_t outputBytes = 0;
};

struct PatchSummary {
    std::array<KindTotals, 11> kinds{};  // by codecase
    int64_t instructions = 0;
    int64_t streamBytes = 0;
    int64_t headerBytes = 0;
    int64_t newSize = 0;
    bool countedLiteral = false;
};

// The printer of one inspection, text or JSON, writing into `out`.
struct Listing {
    std::string* out = nullptr;
    bool json = false;
    bool summaryOnly = false;
    bool headerShown = false;
    bool summaryShown = false;
    bool trailerShown = false;
    int64_t listed = 0;  // instructions printed
};

void listBegin(Listing& l, std::string_view patchName, int64_t patchSize, bool extended);
void listHeader(Listing& l, const PatchHeader& h, int64_t headerBytes);
void listInstruction(Listing& l, const InstructionRecord& r);
void listSummary(Listing& l, const PatchSummary& s);
// After the summary: the check trailer (null when there is none) at patch offset `offset`.
void listTrailer(Listing& l, const Trailer* t, int64_t offset);
// After the trailer: something that is not wrong but may be.
void listWarning(Listing& l, const std::string& warning);
// Closes the listing; `error` is empty for a patch that reads to its end.
void listEnd(Listing& l, std::string_view error);

// printf onto the end of `out`, at any length (a name of 255 bytes is
// escaped to four times that).
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...);

// Names and messages as text: printable bytes and valid UTF-8 as they are,
// anything else escaped, so that no byte of a patch reaches a terminal raw.
std::string quotedText(std::string_view s);
std::string jsonString(std::string_view s);
std::string hexBytes(std::string_view s);
std::string utcDate(uint32_t timestamp, bool iso);
// "1.2." style: one character per output byte of a run.
std::string choiceText(const InstructionRecord& r, bool grouped);

}  // namespace molven
