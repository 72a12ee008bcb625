/*
 * Opens and measures the reference file, then serves reads from it at given offsets.
 */
#include "file/reference_file.hpp"

#include <cerrno>

#include "patch/failure.hpp"
#include "sys/open_input.hpp"
#include "sys/read_file.hpp"
#include "sys/streams.hpp"

namespace molven {

void openMeasuredReference(const std::string& name, int& fd, uint64_t& size) {
    // Opening a FIFO would wait for a writer, and a pipe cannot be read twice.
    if (const char* pipe = sys::pipeKindOf(name))
        fail(MOLVEN_REFERENCE_UNREADABLE, "Reference file " + name + " is " + pipe + ", not a file that can be read twice");
    fd = sys::openMeasurableInput(name);
    if (fd < 0) fail(MOLVEN_REFERENCE_UNREADABLE, "Reference file " + name + " not found!");
    // Checked while still signed: a negative result cast to uint64_t would pass for a huge size.
    const int64_t measured = sys::measureSeekable(fd);
    if (measured < 0) failSystem(MOLVEN_REFERENCE_UNREADABLE, "Cannot read reference file " + name, errno);
    size = static_cast<uint64_t>(measured);
}

// The descriptor is looked up at each call, so this may be registered before the reference is
// opened, as feedPatch does.
bool readReferenceFd(void* context, uint64_t offset, std::span<uint8_t> dst) {
    return sys::readExactlyAt(*static_cast<const int*>(context), dst, offset);
}

}  // namespace molven
