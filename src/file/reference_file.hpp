#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

// The reference of a run over files, read in place. Opens it into `fd`
// (left to the caller to close, even when this fails) and measures it;
// fails MOLVEN_REFERENCE_UNREADABLE when it cannot be opened or measured.
void openMeasuredReference(const std::string& name, int& fd, uint64_t& size);
// Reads reference bytes at an offset from the descriptor `context` points
// to (an int); false when they cannot all be read.
bool readReferenceFd(void* context, uint64_t offset, std::span<uint8_t> dst);

}  // namespace molven
