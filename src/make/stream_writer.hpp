#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// Takes finished instruction bytes, in order.
using StreamDrain = void (*)(void* context, std::span<const uint8_t> bytes);

// The instruction stream as it is being written, with what the applier
// will hold at each point: the offset, the difference registers and how
// far the reference window has moved. Copies and difference runs are held
// back until an instruction of another kind, or a register change, ends
// them, so that neighbours merge into as few instructions as possible.
struct StreamWriter {
    std::vector<uint8_t> out;  // written, not yet drained
    StreamDrain drain = nullptr;
    void* drainContext = nullptr;
    std::span<const uint8_t> old;
    std::span<const uint8_t> neu;
    int64_t ptroffset = 0;
    int64_t moved = 0;
    std::array<int32_t, 4> d{};
    std::array<int64_t, 4> lastUse{};
    int64_t useClock = 0;
    // Differences the next units under this offset will need, soonest
    // first: the register whose value is needed last is the one to reuse.
    std::array<int32_t, 32> upcoming{};
    int upcomingCount = 0;
    // How often each difference (-255..255) was used lately: values that
    // recur from record to record keep their registers.
    std::array<uint16_t, 511> valueUses{};
    int unitsSinceDecay = 0;
    // For a patch that will be compressed: a value goes back to the
    // register it was first set into (0 = none yet), so that an edit that
    // recurs from record to record is written with the same bytes each time.
    bool homeRegisters = false;
    std::array<uint8_t, 511> home{};
    // Also for a compressed patch: the window follows a long copy in moves
    // of one size, so that its MoveReferences and BlockCopies repeat.
    bool periodicMoves = false;
    // And each difference unit a run of its own: its code words then start
    // on a byte, so a unit that recurs is written with the same bytes,
    // whatever run it would have joined.
    bool unitRuns = false;
    bool countedSeen = false;
    // Exact units of 16 bytes waiting to become BlockCopies.
    int64_t pendingCopyUnits = 0;
    // An open difference run: register number (0 = none) per byte.
    std::array<uint8_t, 128> runRegs{};
    int runUnits = 0;
    std::array<int, 5> runUses{};  // bytes per register, [0] = unchanged
};

// Old-file bytes that stay reachable behind the position being copied
// when the window moves, and how far behind it may fall first.
inline constexpr int64_t kWindowKeepBehind = 8000;
inline constexpr int64_t kWindowMoveAfter = 28000;

void startStream(StreamWriter& w, std::span<const uint8_t> old, std::span<const uint8_t> neu);
// Bytes of the reference that can be read now: old[moved, reachEnd).
int64_t reachEnd(const StreamWriter& w);
// Moves the window along when old position `a` has come far into it,
// keeping some history behind it, but never past `needed`.
// `stepped`: the copy is short, edits come near (StreamWriter::periodicMoves).
void followWindow(StreamWriter& w, int64_t a, int64_t needed, int64_t keepBehind = kWindowKeepBehind,
                  bool stepped = false);
// Moves the window forward so that it starts at `target` or just before.
void moveWindowTo(StreamWriter& w, int64_t target);
void setOffset(StreamWriter& w, int64_t ptroffset);
void writeLiteral(StreamWriter& w, int64_t from, int64_t to);
void addCopyUnits(StreamWriter& w, int64_t units);

// A 16-byte unit that differs from its reference by at most four values.
struct DiffUnit {
    int nvalues = 0;
    std::array<int32_t, 4> values{};
    std::array<uint8_t, 16> which{};  // 0 = equal, else 1 + index into values
};

// False when the unit has more than four distinct differences.
bool classifyUnit(const uint8_t* n, const uint8_t* o, DiffUnit& u);
// Patch bytes the unit would cost as a difference run on its own,
// counting the register settings it needs now.
int diffUnitCost(const StreamWriter& w, const DiffUnit& u);
void addDiffUnit(StreamWriter& w, const DiffUnit& u);

void flushPending(StreamWriter& w);
// Hands the bytes written so far to the drain once they are many.
void drainIfFull(StreamWriter& w);
// Ends the stream; guarantees the CountedLiteral the applier requires.
void finishStream(StreamWriter& w);

}  // namespace molven
