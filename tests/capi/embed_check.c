/* Built as C99 against the public header alone: applies a patch from
   memory and compares the result with the expected file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "molven/molven.h"

struct buffer {
    unsigned char *data;
    size_t size;
    size_t capacity;
};

/* Receives the rebuilt bytes piece by piece and returns 1 when memory runs out. Growing to twice
   the size needed keeps reallocations few: from an empty buffer, a piece of 100 bytes gives a
   capacity of 200, so another 100 fit as they are. */
static int append(void *ctx, const unsigned char *data, size_t size) {
    struct buffer *b = (struct buffer *)ctx;
    if (b->size + size > b->capacity) {
        size_t capacity = (b->size + size) * 2;
        /* Held apart from b->data: a failed realloc leaves the old block allocated, and main still
           has to free it. */
        unsigned char *grown = (unsigned char *)realloc(b->data, capacity);
        if (!grown) return 1;
        b->data = grown;
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, data, size);
    b->size += size;
    return 0;
}

/* Reads a whole file into memory that the caller frees; NULL when it cannot be opened, measured,
   allocated or read in full. */
static unsigned char *slurp(const char *name, size_t *size) {
    FILE *f = fopen(name, "rb");
    unsigned char *data;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return NULL;
    }
    /* The extra byte keeps the request above zero for an empty file, where malloc(0) could return
       NULL and look like a failure. */
    data = (unsigned char *)malloc((size_t)n + 1);
    if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = (size_t)n;
    return data;
}

int main(int argc, char **argv) {
    size_t patch_size = 0, old_size = 0, new_size = 0;
    unsigned char *patch, *old, *expected;
    struct buffer out = {NULL, 0, 0};
    molven_result result;
    molven_status status;
    int failed = 0;

    if (argc != 4) {
        fprintf(stderr, "usage: embed_check PATCH OLD NEW\n");
        return 2;
    }
    patch = slurp(argv[1], &patch_size);
    old = slurp(argv[2], &old_size);
    expected = slurp(argv[3], &new_size);
    /* Unusable arguments or inputs exit with 2, a failed check with 1. */
    if (!patch || !old || !expected) {
        fprintf(stderr, "embed_check: cannot read the inputs\n");
        return 2;
    }
    status = molven_apply_memory(patch, patch_size, old, old_size, 0, append, &out, &result);
    /* The returned status and the one in the result must agree, and success leaves the message
       empty. The sizes are compared before the bytes, so memcmp runs only when both buffers hold
       new_size bytes. */
    if (status != MOLVEN_OK || result.status != MOLVEN_OK || result.message[0] != '\0') {
        fprintf(stderr, "embed_check: %s: %s\n", molven_status_text(status), result.message);
        failed = 1;
    } else if (out.size != new_size || memcmp(out.data, expected, new_size) != 0 ||
               result.bytes_written != new_size) {
        fprintf(stderr, "embed_check: the rebuilt file differs\n");
        failed = 1;
    }
    /* A reference of another content is refused before anything is written. */
    old[0] ^= 1;
    /* Only the size is reset; the buffer and its capacity are kept. A size still 0 after the call
       shows that append added no bytes. */
    out.size = 0;
    status = molven_apply_memory(patch, patch_size, old, old_size, 0, append, &out, &result);
    if (status != MOLVEN_REFERENCE_MISMATCH || out.size != 0 || result.bytes_written != 0 ||
        strcmp(result.message, "Sumcheck of reference file differs from original") != 0) {
        fprintf(stderr, "embed_check: another reference gave %s: %s\n", molven_status_text(status), result.message);
        failed = 1;
    }
    printf("molven %s: %s\n", MOLVEN_VERSION_STRING, failed ? "FAILED" : "ok");
    free(out.data);
    free(patch);
    free(old);
    free(expected);
    return failed;
}
