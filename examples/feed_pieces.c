/* Applying a patch as it arrives: `feed_pieces REFERENCE NEW [SEED]` reads
   the patch from standard input (a pipe or a socket, as a download would
   hand it over) in pieces of random sizes, feeds each to a decoder as soon
   as it is read, and writes the new file to NEW as the decoder makes it.
   The decoder holds a few hundred kilobytes whatever the sizes; the
   reference is read in place through a callback. NEW is removed unless
   molven_decoder_finish returns MOLVEN_OK: until then its bytes are no new
   file.

   Build against an installed molven:
     cc feed_pieces.c $(pkg-config --cflags --libs molven) -o feed_pieces
   or with CMake, the CMakeLists.txt beside this file (find_package(molven)). */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <molven/molven.h>

/* The reference, read where the decoder asks. */
static int read_at(void *ctx, unsigned long long offset, unsigned char *buffer, size_t size) {
    const int fd = *(const int *)ctx;
    while (size > 0) {
        const ssize_t n = pread(fd, buffer, size, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        buffer += n;
        offset += (unsigned long long)n;
        size -= (size_t)n;
    }
    return 0;
}

static int write_to(void *ctx, const unsigned char *data, size_t size) {
    return fwrite(data, 1, size, (FILE *)ctx) == size ? 0 : 1;
}

int main(int argc, char **argv) {
    unsigned char piece[4096];
    molven_reference reference;
    molven_decoder *decoder;
    molven_result result;
    molven_status status = MOLVEN_OK;
    FILE *out;
    int fd;
    off_t size;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: feed_pieces REFERENCE NEW [SEED] < PATCH\n");
        return 2;
    }
    srand(argc == 4 ? (unsigned)atoi(argv[3]) : 1u);
    fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || (size = lseek(fd, 0, SEEK_END)) < 0) {
        perror(argv[1]);
        return 1;
    }
    if ((out = fopen(argv[2], "wb")) == NULL) {
        perror(argv[2]);
        return 1;
    }
    reference.ctx = &fd;
    reference.size = (unsigned long long)size;
    reference.read_at = read_at;
    decoder = molven_decoder_new(&reference, 0, write_to, out);
    if (!decoder) {
        fprintf(stderr, "feed_pieces: out of memory\n");
        return 1;
    }
    for (;;) {
        /* Whatever a read brings, from one byte up, goes to the decoder. */
        const size_t want = 1 + (size_t)rand() % sizeof piece;
        const ssize_t n = read(0, piece, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            perror("feed_pieces: the patch");
            status = MOLVEN_PATCH_UNREADABLE;
            break;
        }
        if (n == 0) break;
        status = molven_decoder_feed(decoder, piece, (size_t)n);
        if (status != MOLVEN_OK) break; /* finish reports it with its message */
    }
    if (status != MOLVEN_PATCH_UNREADABLE) status = molven_decoder_finish(decoder, &result);
    molven_decoder_free(decoder);
    close(fd);
    if (fclose(out) != 0 && status == MOLVEN_OK) {
        perror(argv[2]); /* the run's result holds no message for this */
        remove(argv[2]);
        return 1;
    }
    if (status != MOLVEN_OK) {
        remove(argv[2]);
        if (status != MOLVEN_PATCH_UNREADABLE)
            fprintf(stderr, "feed_pieces: %s: %s\n", molven_status_text(status), result.message);
        return 1;
    }
    printf("%llu bytes\n", result.bytes_written);
    return 0;
}
