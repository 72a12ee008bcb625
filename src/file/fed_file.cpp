#include "file/fed_file.hpp"

#include "file/commit.hpp"
#include "file/reference_file.hpp"
#include "sys/plain_file.hpp"

namespace molven {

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
    f.sink = &sink;
    createTemporaryWorkFile(f.work, sink, f.newFile.directory);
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
