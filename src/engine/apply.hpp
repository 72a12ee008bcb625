#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "engine/output_sink.hpp"
#include "patch/failure.hpp"
#include "patch/file_source.hpp"

namespace molven {

struct Engine;
struct InputWindow;
struct PatchHeader;

// The steps of a run, for a program that puts its own work between them
// (names, console, work file). Each fails as the library does, by
// throwing a Failure, which the run's entry point turns into its status.
void readPatchHeader(InputWindow& patch, bool extended, const std::string& patchName, PatchHeader& header);
// Checks the reference's Sumcheck and loads its window.
void openReference(InputWindow& ref, StoredSum refsum);
// Runs the instruction stream into the engine's sink and flushes it; the
// patch is then read to its end (see readPatchToEnd).
void rebuild(Engine& e);
void checkOutput(const OutputSink& sink, StoredSum newsum);
// After the rebuild failed: the batches completed before the failure go on
// (whatever the pieces the run handed on before), unless it was the
// consumer that refused them.
void handOnCompleted(OutputSink& sink, molven_status status);

// The outcome of applying a patch in-process.
struct ApplyResult {
    molven_status status = MOLVEN_OK;
    std::string error;     // the applier's text of the failure
    int64_t emitted = 0;   // bytes of the new file produced
    bool ok() const { return status == MOLVEN_OK; }
};

// Applies a patch without files: reads the patch and the reference from
// the given sources (memory or open files), checks both Sumchecks, and
// hands the new file's bytes to `drain` as they are produced. The same
// reading, decoding and reconstruction as a run of the program, without
// console, trace, work file or commit.
ApplyResult applyPatch(FileSource& patch, FileSource& reference, bool extended, SinkDrain drain,
                       void* drainContext);

// Convenience over memory: the rebuilt file in `out`.
ApplyResult applyPatchToMemory(std::span<const uint8_t> patch, std::span<const uint8_t> reference,
                               bool extended, std::basic_string<uint8_t>& out);

}  // namespace molven
