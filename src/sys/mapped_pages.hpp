#pragma once
#include <cstddef>

namespace molven::sys {

// Lets go of the pages of a read-only file mapping: they stay in the page
// cache and come back on the next read, but leave this process's
// resident set.
void releaseMappedPages(const void* at, size_t size);

// Zeroed private memory for a table read at random, in huge pages where
// the system has them (with small ones every access misses the TLB).
// Throws std::bad_alloc when there is none.
void* mapZeroedTable(size_t size);
void unmapTable(void* at, size_t size);

// The first `size` bytes of a file, mapped for reading and private; null
// when the file cannot be mapped (the caller then reads it).
const void* mapFileForReading(int fd, size_t size);
void unmapFile(const void* at, size_t size);

}  // namespace molven::sys
