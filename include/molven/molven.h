/* The molven applier as a library: rebuilds a new file from a patch and
   the reference it was made against. C99 and C++ alike; no global state,
   so independent runs may go on in separate threads. */
#ifndef MOLVEN_MOLVEN_H
#define MOLVEN_MOLVEN_H

#include <stddef.h>

#include "molven/version.h"

/* The API is all a shared build of the library exports. */
#if defined(__GNUC__) || defined(__clang__)
#define MOLVEN_API __attribute__((visibility("default")))
#else
#define MOLVEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a run ended. The values are stable: new statuses are only ever added. */
typedef enum molven_status {
    MOLVEN_OK = 0,
    MOLVEN_PATCH_UNREADABLE = 1,         /* the patch cannot be opened or read */
    MOLVEN_UNKNOWN_FORMAT = 2,           /* the patch does not begin with the magic */
    MOLVEN_REFERENCE_UNREADABLE = 3,     /* the reference cannot be opened or read */
    MOLVEN_REFERENCE_MISMATCH = 4,       /* the reference's Sumcheck, or its size or hash recorded in the
                                            check trailer, differs from the patch's */
    MOLVEN_INVALID_OPCODE = 5,           /* an opcode byte that means nothing */
    MOLVEN_VALUE_OUT_OF_RANGE = 6,       /* a difference run made a byte outside 0..255 */
    MOLVEN_PATCH_OUTSIDE_WINDOW = 7,     /* an instruction reads past the patch window */
    MOLVEN_REFERENCE_OUTSIDE_WINDOW = 8, /* an instruction reads outside the reference window */
    MOLVEN_MOVE_OUTSIDE_WINDOW = 9,      /* a reference move beyond the bytes in the window */
    MOLVEN_RAN_OUT = 10,                 /* the patch ended before its last instruction */
    MOLVEN_OUTPUT_MISMATCH = 11,         /* the rebuilt file's Sumcheck, or its size or hash recorded in
                                            the check trailer, differs from the patch's */
    MOLVEN_BAD_TRAILER = 12,             /* the strong check after the stream is damaged */
    MOLVEN_CANNOT_CREATE = 13,           /* the work file cannot be created */
    MOLVEN_CANNOT_WRITE = 14,            /* the output cannot be written (or its consumer refused it) */
    MOLVEN_CANNOT_REPLACE = 15,          /* the new file cannot be put in place */
    MOLVEN_REFUSED_NAME = 16,            /* a file name that would harm another file of the run */
    MOLVEN_OUT_OF_MEMORY = 17,
    MOLVEN_INVALID_ARGUMENT = 18,        /* a null pointer where data was required, unknown flags, or a
                                            decoder used after molven_decoder_finish */
    MOLVEN_DAMAGED_COMPRESSED_PATCH = 19, /* a zstd-compressed patch that does not decompress (bad
                                             checksum, corrupt data, cut short) or whose index
                                             frame does not tell its size and last bytes right */
    MOLVEN_WINDOW_TOO_LARGE = 20         /* a zstd-compressed patch that needs a window over 128 MiB */
} molven_status;

/* A short English description of a status; never NULL. */
MOLVEN_API const char *molven_status_text(molven_status status);

/* Hands `size` bytes of the new file on; returns 0 to go on, anything else
   stops the run with MOLVEN_CANNOT_WRITE. */
typedef int (*molven_write_fn)(void *ctx, const unsigned char *data, size_t size);

typedef struct molven_result {
    molven_status status;       /* MOLVEN_OK on success */
    char message[256];          /* the applier's own text of the failure, "" on success; a text
                                   too long for it ends in "..." */
    unsigned long long bytes_written;
} molven_result;

#define MOLVEN_ORIGINAL_FORMAT 1u   /* flag: the patch has no magic and no time stamp */
/* Every entry point refuses flags other than these (MOLVEN_INVALID_ARGUMENT). */

/* Rebuilds the new file from a patch and a reference held in memory, handing its bytes,
   in order, to `write`. Nothing is handed over past the point of a failure that the
   format can detect while reading; the caller must discard the output unless the
   status is MOLVEN_OK (the output Sumcheck is checked only at the end).
   `result` may be NULL. */
MOLVEN_API molven_status molven_apply_memory(const unsigned char *patch, size_t patch_size,
                                             const unsigned char *reference, size_t reference_size,
                                             unsigned flags, molven_write_fn write, void *ctx,
                                             molven_result *result);

/* The whole safe run of the molven program without its console: checks, work file,
   verification and the atomic, durable commit onto new_path. The new file is rebuilt
   in a temporary file beside new_path (where a link named new_path leads), unnamed
   where the file system allows (O_TMPFILE) and otherwise created exclusively, removed
   after any failure, and takes the place of new_path in one
   rename, with new_path's mode (0644 for a new file) and the patch's time stamp.
   A new_path that is no regular file (a directory, a FIFO, a device, a link that leads
   nowhere) is refused (MOLVEN_REFUSED_NAME); after any failure new_path is as it was.
   bytes_written counts the bytes that reached the temporary file.
   `result` may be NULL. */
MOLVEN_API molven_status molven_apply_file(const char *patch_path, const char *reference_path,
                                           const char *new_path, unsigned flags, molven_result *result);

/* The reference, read in place and never changed. read_at copies `size` bytes
   starting at `offset` into `buffer` (the library never asks past `size` of
   the reference); it returns 0, or anything else on a read error. */
typedef struct molven_reference {
    void *ctx;
    unsigned long long size;
    int (*read_at)(void *ctx, unsigned long long offset, unsigned char *buffer, size_t size);
} molven_reference;

typedef struct molven_decoder molven_decoder;   /* one run; used by one thread at a time */

/* Starts a run. `*reference` is copied; its ctx must stay valid until
   molven_decoder_free. NULL only when memory runs out; unknown flags or a
   missing callback make the first feed or finish return MOLVEN_INVALID_ARGUMENT.
   All the decoder's memory (about 800 KiB) is allocated here. */
MOLVEN_API molven_decoder *molven_decoder_new(const molven_reference *reference, unsigned flags,
                                              molven_write_fn write, void *write_ctx);

/* The next `size` bytes of the patch, in order, split anywhere (1 byte at a
   time must work; size 0 does nothing). Consumes all `size` bytes: returns once
   every byte it could make from them has gone to `write` (up to 1000 bytes of the
   output may wait for the next call). MOLVEN_OK while the run can go on; any other
   status ends the run, and every later call (feed or finish) returns that status
   again; finish then fills `result` with its message. */
MOLVEN_API molven_status molven_decoder_feed(molven_decoder *decoder, const unsigned char *data, size_t size);

/* The patch has ended: runs the rest and the final checks (both Sumchecks,
   the check trailer when the patch has one) and fills `result` (may be NULL).
   A second finish returns the same status; feed after finish returns
   MOLVEN_INVALID_ARGUMENT. A decoder meets the check trailer only here: with
   another reference it may hand out bytes before it returns
   MOLVEN_REFERENCE_MISMATCH. Use the output only when finish returned MOLVEN_OK. */
MOLVEN_API molven_status molven_decoder_finish(molven_decoder *decoder, molven_result *result);

MOLVEN_API void molven_decoder_free(molven_decoder *decoder);   /* NULL is fine; never from inside a callback */

/* A decoder whose output is the safe file run of molven_apply_file: the reference is
   read from reference_path, the new file is rebuilt into an unnamed (or, where the file
   system cannot, a hidden exclusive) temporary file beside new_path (where a link named
   new_path leads), and molven_decoder_finish puts it in place (mode, owner and group of
   the old new_path, the patch's time stamp, fsync, one rename, directory sync) only when
   every check has passed. After any failure, and when the decoder is freed without a
   successful finish, the temporary is gone and new_path is exactly as it was.
   reference_path and new_path may be the same file (an update in place).
   The checks molven_apply_file makes on new_path before it starts are made here, before
   *decoder is set. */
MOLVEN_API molven_status molven_decoder_open_file(const char *reference_path, const char *new_path,
                                                  unsigned flags, molven_decoder **decoder,
                                                  molven_result *result);

/* The patch from patch_fd (a file, a pipe or a socket, read to its end), the
   reference from reference_fd (read with pread; it must be seekable), the new
   file's bytes to output_fd (file, pipe or terminal), in order. All three are
   blocking descriptors the caller owns (none is closed). A reader that goes away
   gives MOLVEN_CANNOT_WRITE, never a SIGPIPE in the calling process. The caller
   discards the output unless the status is MOLVEN_OK. */
MOLVEN_API molven_status molven_apply_fd(int patch_fd, int reference_fd, int output_fd, unsigned flags,
                                         molven_result *result);

/* What a patch's first bytes say; MOLVEN_RAN_OUT when `size` bytes do not yet hold the whole header
   (of a compressed patch: do not yet decompress to it; header_size then counts uncompressed bytes).
   The caller owns the record; like molven_result it never grows under soname 1. */
typedef struct molven_header {
    int extended;                 /* 1: magic and time stamp present */
    char new_name[256];           /* as recorded, zero-terminated */
    char reference_name[256];
    unsigned long timestamp;      /* seconds since 1970 (extended format only) */
    size_t header_size;           /* bytes before the first instruction */
} molven_header;
MOLVEN_API molven_status molven_read_header(const unsigned char *patch, size_t size, unsigned flags,
                                            molven_header *header);

/* The version of the library actually loaded, which may differ from the
   MOLVEN_VERSION_* macros a program was built with. */
MOLVEN_API const char *molven_version_string(void); /* "MAJOR.MINOR.PATCH" */
MOLVEN_API unsigned molven_version_number(void);     /* MAJOR*10000 + MINOR*100 + PATCH */

#ifdef __cplusplus
}
#endif

#endif
