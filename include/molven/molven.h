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
    MOLVEN_INVALID_ARGUMENT = 18,        /* a null pointer where data was required */
    MOLVEN_DAMAGED_COMPRESSED_PATCH = 19, /* a zstd-compressed patch that does not decompress (bad
                                             checksum, corrupt data, cut short) */
    MOLVEN_WINDOW_TOO_LARGE = 20         /* a zstd-compressed patch that needs a window over 128 MiB */
} molven_status;

/* A short English description of a status; never NULL. */
MOLVEN_API const char *molven_status_text(molven_status status);

/* Hands `size` bytes of the new file on; returns 0 to go on, anything else
   stops the run with MOLVEN_CANNOT_WRITE. */
typedef int (*molven_write_fn)(void *ctx, const unsigned char *data, size_t size);

typedef struct molven_result {
    molven_status status;       /* MOLVEN_OK on success */
    char message[256];          /* the applier's own text of the failure, "" on success */
    unsigned long long bytes_written;
} molven_result;

#define MOLVEN_ORIGINAL_FORMAT 1u   /* flag: the patch has no magic and no time stamp */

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

/* The version of the library actually loaded, which may differ from the
   MOLVEN_VERSION_* macros a program was built with. */
MOLVEN_API const char *molven_version_string(void); /* "MAJOR.MINOR.PATCH" */
MOLVEN_API unsigned molven_version_number(void);     /* MAJOR*10000 + MINOR*100 + PATCH */

#ifdef __cplusplus
}
#endif

#endif
