#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "engine/output_sink.hpp"
#include "patch/file_source.hpp"

namespace molven {

// The outcome of applying a patch in-process.
struct ApplyResult {
    bool ok = false;
    std::string error;     // the text after "**** ERROR - " when !ok
    int64_t emitted = 0;   // bytes of the new file produced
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
