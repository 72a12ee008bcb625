/* Embedding the molven applier: `embed PATCH REFERENCE NEW` rebuilds NEW
   from a patch and a reference held in memory; `embed -f PATCH REFERENCE NEW`
   lets the library do the whole run over files, with its checks and the
   atomic, durable replacement of NEW.

   Build against an installed molven:
     cc embed.c $(pkg-config --cflags --libs molven) -o embed
   or with CMake, the CMakeLists.txt beside this file (find_package(molven)). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <molven/molven.h>

/* The whole of a file in memory, or NULL. */
static unsigned char *read_whole(const char *name, size_t *size) {
    FILE *f = fopen(name, "rb");
    unsigned char *data = NULL;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = (unsigned char *)malloc((size_t)n + 1);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        *size = (size_t)n;
    }
    fclose(f);
    return data;
}

/* The write callback: the bytes of the new file, in order. */
static int write_to(void *ctx, const unsigned char *data, size_t size) {
    return fwrite(data, 1, size, (FILE *)ctx) == size ? 0 : 1;
}

static molven_status apply_in_memory(const char *patch_name, const char *reference_name, const char *new_name,
                                     molven_result *result) {
    size_t patch_size = 0, reference_size = 0;
    unsigned char *patch = read_whole(patch_name, &patch_size);
    unsigned char *reference = read_whole(reference_name, &reference_size);
    FILE *out = NULL;
    molven_status status = MOLVEN_CANNOT_CREATE;
    if (!patch || !reference) {
        fprintf(stderr, "embed: cannot read %s\n", patch ? reference_name : patch_name);
        status = patch ? MOLVEN_REFERENCE_UNREADABLE : MOLVEN_PATCH_UNREADABLE;
    } else if ((out = fopen(new_name, "wb")) == NULL) {
        fprintf(stderr, "embed: cannot create %s\n", new_name);
    } else {
        status = molven_apply_memory(patch, patch_size, reference, reference_size, 0, write_to, out, result);
        if (fclose(out) != 0 && status == MOLVEN_OK) status = MOLVEN_CANNOT_WRITE;
        /* The output Sumcheck is known only at the end: unless the run
           succeeded, what was written is no new file. */
        if (status != MOLVEN_OK) remove(new_name);
    }
    free(patch);
    free(reference);
    return status;
}

int main(int argc, char **argv) {
    const int files = argc == 5 && strcmp(argv[1], "-f") == 0;
    molven_result result;
    molven_status status;
    if (argc != 4 && !files) {
        fprintf(stderr, "usage: embed [-f] PATCH REFERENCE NEW   (molven %s)\n", MOLVEN_VERSION_STRING);
        return 2;
    }
    result.message[0] = '\0';
    if (files)
        status = molven_apply_file(argv[2], argv[3], argv[4], 0, &result);
    else
        status = apply_in_memory(argv[1], argv[2], argv[3], &result);
    if (status != MOLVEN_OK) {
        fprintf(stderr, "embed: %s%s%s\n", molven_status_text(status), result.message[0] ? ": " : "",
                result.message);
        return 1;
    }
    printf("%llu bytes\n", result.bytes_written);
    return 0;
}
