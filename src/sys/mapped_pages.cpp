/*
 * Wraps the memory mapping calls: a table that cannot be mapped throws, while a file that cannot
 * be mapped gives null.
 */
#include "sys/mapped_pages.hpp"

#include <new>
#include <sys/mman.h>

namespace molven::sys {

void releaseMappedPages(const void* at, size_t size) {
    if (at && size) ::madvise(const_cast<void*>(at), size, MADV_DONTNEED);
}

void* mapZeroedTable(size_t size) {
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null.
    if (m == MAP_FAILED) throw std::bad_alloc();
    ::madvise(m, size, MADV_HUGEPAGE);
    return m;
}

void unmapTable(void* at, size_t size) {
    if (at) ::munmap(at, size);
}

const void* mapFileForReading(int fd, size_t size) {
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    return m == MAP_FAILED ? nullptr : m;
}

void unmapFile(const void* at, size_t size) {
    // Null passes, so the result of a failed mapFileForReading can be handed in.
    if (at) ::munmap(const_cast<void*>(at), size);
}

}  // namespace molven::sys
