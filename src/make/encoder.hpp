#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// Told now and then how many new bytes are encoded so far; also called
// between stretches of planning (done 0), when a caller that maps the
// inputs may let go of the pages read so far.
using EncodeProgress = void (*)(void* context, int64_t done);

// Takes the instruction stream piece by piece, in order.
using EncodeSink = void (*)(void* context, std::span<const uint8_t> bytes);

// How hard the encoder works: how densely the window plan indexes the
// old file.
struct EncodeEffort {
    int planStride = 64;
    int planWays = 2;
    // After a literal, resume under the cheapest of the offsets used
    // lately and the plan's, weighed over a few units, not only under
    // the current one.
    bool nearOffsets = false;
    // Where a literal that begins gives way to difference runs again: at
    // the phase whose next units cost least, not the first cheap one.
    bool resumePhase = false;
    // Shortest match taken under an offset not in use (a candidate the
    // index found may be shorter when the bytes after it agree), and the
    // most a difference unit that ends a literal may cost. Once the patch
    // is compressed, literal bytes cost far less than the AdjustOffsets and
    // difference units that replace them, so --zstd asks for longer
    // matches and cheaper resumptions (see packedEffort).
    int minMatch = 12;
    int shortMatch = 8;
    int maxResumeDiffCost = 13;
    // Each difference goes back to the register it was first set into
    // (StreamWriter::homeRegisters).
    bool homeRegisters = false;
    // A literal that could give way to difference runs off the 16-byte grid
    // of the new file runs on to the grid when they serve from there too, so
    // that records at aligned places (tarball members) meet the units at the
    // same phase each time. (Moving the start of matches to the grid as
    // well cost more literal bytes than it saved.)
    bool alignedResume = false;
    // The window follows a long copy in moves of one size
    // (StreamWriter::periodicMoves).
    bool periodicMoves = false;
    // One difference run a unit (StreamWriter::unitRuns).
    bool unitRuns = false;
    // A difference unit that costs more patch bytes than this, whose new
    // bytes repeat bytes written as literal lately, is written as literal
    // too: compressed, the literal is a repeat while the unit's
    // SetDifferences and code words are not. No literal resumes under one;
    // a run ends at one only where the next unit's bytes repeat too, since
    // a lone literal unit inside runs costs its opcodes and the resume
    // (on bin-libc, 2 % more). 0: never.
    int echoCost = 0;
    // For a compressed patch, in text: a match under another offset whose
    // bytes repeat literal bytes written lately stays literal (zstd codes
    // the repeat for less than the AdjustOffset and the split literal).
    bool literalRepeats = false;
    // Also in text: a difference unit costing more patch bytes than this
    // ends the copy, its bytes going to the literal (its SetDifferences
    // compress worse than text does, unless the edit recurs).
    int maxTextDiffCost = 15;
};

// The same tries tuned for a patch that will be compressed: on the corpus's
// binaries, tarballs and texts, zstd -19 of the patch is 2 to 20 % smaller.
EncodeEffort packedEffort(EncodeEffort plain);

// Further tries for a compressed patch whose plain form is small (below
// kSmallPatch bytes), of a new file below kSmallNewFile bytes, where a few
// more encodings cost little time: costly difference units in text left
// literal with fewer short copies and resumptions, and with longer least
// matches, which keep more of the phrases inserted text repeats in the
// literal.
inline constexpr int64_t kSmallPatch = 1 << 20;
inline constexpr int64_t kSmallNewFile = 8 << 20;
std::vector<EncodeEffort> smallPatchEfforts(const EncodeEffort& packed);

inline constexpr int kDefaultLevel = 6;
inline constexpr int kMaxLevel = 9;

// The efforts a level (1..9) tries, those of the level below first; each
// patch is made and the smallest kept (the first of equals). A level
// tries all that the level below does and more, so it never writes a
// larger patch.
std::vector<EncodeEffort> effortsForLevel(int level);

// Writes the instruction stream (no header) that rebuilds `neu` from
// `old` to the sink, in pieces of about a megabyte, so that the patch
// need not be held whole. Both sizes must fit the format's signed 32-bit
// positions.
void encodeStreamTo(std::span<const uint8_t> old, std::span<const uint8_t> neu, const EncodeEffort& effort,
                    EncodeSink sink, void* sinkContext, EncodeProgress progress = nullptr,
                    void* progressContext = nullptr);

// The same, collected in memory.
std::vector<uint8_t> encodeStream(std::span<const uint8_t> old, std::span<const uint8_t> neu,
                                  const EncodeEffort& effort = {});

}  // namespace molven
