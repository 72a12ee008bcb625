#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "engine/strong_hash.hpp"
#include "patch/failure.hpp"
#include "patch/trailer.hpp"

namespace molven {

struct Engine;
struct FileSource;
struct InputWindow;
struct OutputSink;

// The strong check of one run, from the trailer that ends the patch.
// A patch without one runs exactly as before: none of these calls changes
// anything then.
struct PatchCheck {
    bool present = false;  // a complete trailer ends the patch
    Trailer trailer;
    int64_t start = 0;     // patch file offset of the trailer's first byte
    StrongHash output;
};

// The trailer at the end of the patch, as far as the last bytes tell; the
// window, on the first instruction, stays as it is.
TrailerParse readTrailer(InputWindow& patch);
// Patch file offset of a trailer's first byte.
int64_t trailerStart(const InputWindow& patch);

// The hash of a whole file (or memory) of `size` bytes, read without
// disturbing its sequential reading.
StrongDigest sourceDigest(const FileSource& src, int64_t size);

// After the header's reference Sumcheck agreed (the reference window is
// loaded), before the work file exists: reads the trailer, and fails on a
// damaged one (MOLVEN_BAD_TRAILER) and when the reference is not the file
// the recorded size and hash describe (MOLVEN_REFERENCE_MISMATCH). The
// patch window is left as it was (on the first instruction).
void checkTrailerReference(PatchCheck& c, InputWindow& patch, InputWindow& ref, const std::string& referenceName);

// Lets the sink hash the new file on its way out.
void watchTrailer(PatchCheck& c, OutputSink& s);

// Whether the engine, at the end of the patch, decoded the check trailer's
// instructions as instructions (the trailer lies on their boundaries).
bool trailerDecoded(const Engine& e);

// A fed patch meets its trailer only at the end, after the engine: the last
// bytes of the patch, and the reference's size and hash (read on demand).
struct FedTrailer {
    std::span<const uint8_t> tail;  // up to kTrailerBytes
    int64_t streamBytes = 0;        // patch bytes after the header
    int64_t referenceSize = 0;
    StrongDigest (*referenceDigest)(void* context) = nullptr;
    void* context = nullptr;
};
// The same checks as checkTrailerReference, once the engine has ended:
// MOLVEN_BAD_TRAILER, MOLVEN_REFERENCE_MISMATCH; fills `c` for
// checkTrailerOutput. The reference is hashed only when the trailer
// applies.
void checkFedTrailerReference(PatchCheck& c, const FedTrailer& t, const Engine& e, const std::string& referenceName);

// After the output Sumcheck agreed: fails (MOLVEN_OUTPUT_MISMATCH) when
// the rebuilt file is not the one the trailer describes. A trailer whose
// first byte the engine did not decode as an instruction was never one and
// checks nothing.
void checkTrailerOutput(const PatchCheck& c, const Engine& e, const OutputSink& s, const std::string& newName);

// Whether the engine's decoding of the stream, from the cursor on, starts
// an instruction at patch file offset `offset`. Reads the patch to there
// through the window and leaves the window as it found it.
bool instructionStartsAt(InputWindow& patch, int64_t offset);

}  // namespace molven
