/* Applying a patch read from standard input: `apply_stdin REFERENCE`
   rebuilds the new file from the patch on standard input (a file, a pipe:
   `cat update.mlv | apply_stdin firmware.bin > new.bin`) and the reference,
   and writes it to standard output as it is made. Exit status 0 only when
   the whole new file was made and checked; anything else means the output
   is to be thrown away.

   Build against an installed molven:
     cc apply_stdin.c $(pkg-config --cflags --libs molven) -o apply_stdin
   or with CMake, the CMakeLists.txt beside this file (find_package(molven)). */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <molven/molven.h>

int main(int argc, char **argv) {
    molven_result result;
    molven_status status;
    int reference;
    if (argc != 2) {
        fprintf(stderr, "usage: apply_stdin REFERENCE < PATCH > NEW\n");
        return 2;
    }
    reference = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (reference < 0) {
        perror(argv[1]);
        return 1;
    }
    /* The patch is read to its end, the reference with pread; a reader of
       standard output that goes away is a write failure, not a SIGPIPE. */
    status = molven_apply_fd(0, reference, 1, 0, &result);
    close(reference);
    if (status != MOLVEN_OK) {
        fprintf(stderr, "apply_stdin: %s: %s\n", molven_status_text(status), result.message);
        return 1;
    }
    fprintf(stderr, "%llu bytes\n", result.bytes_written);
    return 0;
}
