// The C entry point over files.
#include "libmolven/c_result.hpp"
#include "file/file_run.hpp"
#include "molven/molven.h"

extern "C" molven_status molven_apply_file(const char* patch_path, const char* reference_path, const char* new_path,
                                           unsigned flags, molven_result* result) {
    using namespace molven;
    // All three paths are required, and unknown flags are refused before any file is touched.
    if (!patch_path || !reference_path || !new_path || !knownFlags(flags))
        return finishResult(result, MOLVEN_INVALID_ARGUMENT, kInvalidArgument, 0);
    FileRunNames names;
    FileRunEnd end;
    // Storing the names runs under captureFailure so that a failure becomes a status instead of an
    // exception crossing the C boundary. The run happens only if that succeeded, and its result
    // then replaces end whole.
    if (captureFailure(end.failure, [&] {
            names.patch = patch_path;
            names.reference = reference_path;
            names.newfile = new_path;
        }) == MOLVEN_OK)
        end = runFile(names, extendedFormat(flags), FileRunHooks{});
    return finishResult(result, end.failure.status, end.failure.message, static_cast<unsigned long long>(end.written));
}
