/* Preloaded into a program under test: every read of one file from a given
   offset on fails with EIO, as a failing disk's would. The file is named by
   MOLVEN_EIO_FILE (its path as /proc/self/fd shows it) and the offset by
   MOLVEN_EIO_AT; a read that reaches the offset delivers the bytes before
   it, the next one fails. Mappings of that file are refused (ENODEV), so
   that a program that maps its inputs reads them instead, unless
   MOLVEN_EIO_MAPS is set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

static int isTarget(int fd) {
    const char *want = getenv("MOLVEN_EIO_FILE");
    if (!want || fd < 0) return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return strcmp(path, want) == 0;
}

/* How much of `count` bytes at `pos` may be read; -1: the read fails. */
static ssize_t allowed(int fd, off_t pos, size_t count) {
    if (!isTarget(fd)) return (ssize_t)count;
    const char *at = getenv("MOLVEN_EIO_AT");
    const long long from = at ? atoll(at) : 0;
    if (pos >= from) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)((long long)count < from - pos ? (long long)count : from - pos);
}

typedef ssize_t (*ReadFn)(int, void *, size_t);
typedef ssize_t (*PreadFn)(int, void *, size_t, off_t);
typedef void *(*MmapFn)(void *, size_t, int, int, int, off_t);

ssize_t read(int fd, void *buf, size_t count) {
    static ReadFn real;
    if (!real) real = (ReadFn)dlsym(RTLD_NEXT, "read");
    const ssize_t n = allowed(fd, lseek(fd, 0, SEEK_CUR), count);
    return n < 0 ? -1 : real(fd, buf, (size_t)n);
}

static ssize_t preadVia(const char *name, int fd, void *buf, size_t count, off_t offset) {
    PreadFn real = (PreadFn)dlsym(RTLD_NEXT, name);
    const ssize_t n = allowed(fd, offset, count);
    return n < 0 ? -1 : real(fd, buf, (size_t)n, offset);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) { return preadVia("pread", fd, buf, count, offset); }
ssize_t pread64(int fd, void *buf, size_t count, off_t offset) { return preadVia("pread64", fd, buf, count, offset); }

/* The fortified forms a build with _FORTIFY_SOURCE calls instead. */
ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen) {
    (void)buflen;
    return read(fd, buf, count);
}
ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t buflen) {
    (void)buflen;
    return pread(fd, buf, count, offset);
}
ssize_t __pread64_chk(int fd, void *buf, size_t count, off_t offset, size_t buflen) {
    (void)buflen;
    return pread64(fd, buf, count, offset);
}

static void *mmapVia(const char *name, void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (!getenv("MOLVEN_EIO_MAPS") && isTarget(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    MmapFn real = (MmapFn)dlsym(RTLD_NEXT, name);
    return real(addr, length, prot, flags, fd, offset);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmapVia("mmap", addr, length, prot, flags, fd, offset);
}
void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmapVia("mmap64", addr, length, prot, flags, fd, offset);
}
