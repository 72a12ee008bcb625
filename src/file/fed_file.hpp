#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "file/work_file.hpp"
#include "sys/replace_file.hpp"

namespace molven {

struct FedRun;
struct OutputSink;

// Reads `fd` to its end, each piece (at most piece.size() bytes) fed to the
// run as it comes; a read that fails fails MOLVEN_PATCH_UNREADABLE with
// `unreadable` and the system's reason.
void feedFromFd(FedRun& run, int fd, std::span<uint8_t> piece, const std::string& unreadable);

// The files of a run whose patch is fed in pieces: the reference, read in
// place, and the work file beside the new file, committed as runFile
// commits. Whatever was not committed is removed when it goes.
struct FedFile {
    sys::Destination newFile;
    WorkFile work;
    OutputSink* sink = nullptr;  // what drains into the work file
    int refFd = -1;
    uint64_t refSize = 0;
    FedFile() = default;
    FedFile(const FedFile&) = delete;
    FedFile& operator=(const FedFile&) = delete;
    ~FedFile();
};

// The checks runFile makes on the new file (a regular file or none), then
// the reference opened and measured.
void openFedFile(FedFile& f, const std::string& reference, const std::string& newName);
// Then, as runFile does once the reference is open: the new file's
// directory must take a file, and the work file is made there, drained by `sink`.
void createFedWork(FedFile& f, OutputSink& sink);
// Every check has passed: the work file takes the new file's place.
void commitFedFile(FedFile& f, std::optional<uint32_t> timestamp);
// After a failure: the work file is gone, the new file as it was.
void abandonFedFile(FedFile& f);

}  // namespace molven
