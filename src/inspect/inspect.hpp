#pragma once
#include <span>
#include <string>
#include <string_view>

#include "inspect/listing.hpp"
#include "patch/file_source.hpp"
#include "patch/trailer.hpp"

#include "sys/text_out.hpp"

namespace molven {

// What an inspection found beyond the listing.
struct PatchMap;

struct InspectFindings {
    bool trailer = false;  // a check trailer ends the stream, on its instruction boundaries
    Trailer check;
    int64_t trailerOffset = 0;
    bool unreadable = false;  // a read of the patch failed (not its end)
    PatchSummary summary;     // of the instructions read, up to a fault
};

struct InspectOptions {
    bool extended = true;      // false: the original format (-o)
    bool summaryOnly = false;  // header and summary, no instruction listing
    bool json = false;
    std::string patchName;     // as shown in the listing
    int flushFd = -1;          // when set, `out` is written there as it grows and at the end
    InspectFindings* findings = nullptr;
    PatchMap* map = nullptr;   // when set, also gathers the picture of the patch
};

// Lists a patch exactly as molven reads it: the header, every instruction
// and a summary by kind. Returns 0 for a well-formed stream, 2 when it goes
// wrong, including an instruction cut short by the end of the file, which
// molven would read on into what its window holds there; the listing then
// stops and `error` holds the reason (no prefix, no line end). Whatever the bytes, nothing is read
// outside the patch window's buffer, and what lies past the end of the
// file is never listed.
int inspectPatch(FileSource& patch, const InspectOptions& options, std::string& out, std::string& error);

// The same of a patch read once, in order, from `fd` (a pipe), in bounded
// memory, for a summary only (options.summaryOnly, no map): the listing
// of instructions begins with the patch's size, known only at its end.
// `out` is written to options.flushFd at the end, when that is set.
int inspectStream(int fd, const InspectOptions& options, std::string& out, std::string& error);

// The whole molven-inspect program: 0, 1 (usage) or 2 (error). A patch
// named "-" is read from standard input.
int runInspect(std::span<const std::string_view> args, sys::ProgramIo io = {});

}  // namespace molven
