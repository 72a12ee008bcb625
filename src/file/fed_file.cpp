/*
 * Runs a fed patch against files, from reading the patch descriptor to committing the result. The
 * order is openFedFile, createFedWork, then commitFedFile or abandonFedFile, since the later steps
 * use the destination resolved first.
 */
#include "file/fed_file.hpp"

#include <cerrno>

#include "engine/fed_run.hpp"
#include "file/commit.hpp"
#include "file/reference_file.hpp"
#include "sys/plain_file.hpp"
#include "sys/read_file.hpp"

namespace molven {

void feedFromFd(FedRun& run, int fd, std::span<uint8_t> piece, const std::string& unreadable) {
    for (;;) {
        const ssize_t n = sys::readSome(fd, piece);
        if (n < 0) failSystem(MOLVEN_PATCH_UNREADABLE, unreadable, errno);
        // End of input only ends the feeding; finishRun is left to the caller.
        if (n == 0) return;
        feedRun(run, piece.first(static_cast<size_t>(n)));
    }
}

FedFile::~FedFile() {
    sys::closeFile(refFd);
    abandonFedFile(*this);
}

void openFedFile(FedFile& f, const std::string& reference, const std::string& newName) {
    f.newFile = resolveNewFile(newName);
    openMeasuredReference(reference, f.refFd, f.refSize);
}

void createFedWork(FedFile& f, OutputSink& sink) {
    checkNewFileDirectory(f.newFile);
    // Set before the work file is created, so that if creation throws, the destructor still
    // abandons it.
    f.sink = &sink;
    createTemporaryWorkFile(f.work, sink, f.newFile.directory);
}

void commitFedFile(FedFile& f, std::optional<uint32_t> timestamp) {
    sys::closeFile(f.refFd);
    finishWorkFile(f.work, f.newFile, timestamp);
    commitWorkFile(f.work, f.newFile, timestamp);
}

void abandonFedFile(FedFile& f) {
    // A null sink means createFedWork got no further than its directory check, so there is no work
    // file to abandon.
    if (f.sink) abandonWorkFile(f.work, *f.sink, true);
}

}  // namespace molven
