#include "file/fed_file.hpp"

#include <cerrno>

#include "file/commit.hpp"
#include "patch/failure.hpp"
#include "sys/open_input.hpp"
#include "sys/plain_file.hpp"
#include "sys/read_file.hpp"

namespace molven {

FedFile::~FedFile() {
    sys::closeFile(refFd);
    abandonFedFile(*this);
}

void openFedFile(FedFile& f, const std::string& reference, const std::string& newName) {
    f.newFile = resolveNewFile(newName);
    f.refFd = sys::openMeasurableInput(reference);
    if (f.refFd < 0) fail(MOLVEN_REFERENCE_UNREADABLE, "Reference file " + reference + " not found!");
    const int64_t size = sys::measureSeekable(f.refFd);
    if (size < 0) failSystem(MOLVEN_REFERENCE_UNREADABLE, "Cannot read reference file " + reference, errno);
    f.refSize = static_cast<uint64_t>(size);
}

void createFedWork(FedFile& f, OutputSink& sink) {
    checkNewFileDirectory(f.newFile);
    f.sink = &sink;
    createTemporaryWorkFile(f.work, sink, f.newFile.directory);
}

bool readReferenceFd(void* context, uint64_t offset, std::span<uint8_t> dst) {
    return sys::readExactlyAt(*static_cast<const int*>(context), dst, offset);
}

void commitFedFile(FedFile& f, std::optional<uint32_t> timestamp) {
    sys::closeFile(f.refFd);
    finishWorkFile(f.work, f.newFile, timestamp);
    commitWorkFile(f.work, f.newFile, timestamp);
}

void abandonFedFile(FedFile& f) {
    if (f.sink) abandonWorkFile(f.work, *f.sink, true);
}

}  // namespace molven
