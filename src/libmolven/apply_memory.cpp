// The C entry point over memory.
#include <memory>
#include <new>

#include "engine/apply.hpp"
#include "libmolven/c_result.hpp"
#include "molven/molven.h"

extern "C" molven_status molven_apply_memory(const unsigned char* patch, size_t patch_size,
                                             const unsigned char* reference, size_t reference_size,
                                             unsigned flags, molven_write_fn write, void* ctx,
                                             molven_result* result) {
    using namespace molven;
    // A null reference is accepted when its size is 0, meaning an empty old file; the patch
    // pointer must be non-null whatever its size.
    if (!write || !patch || (!reference && reference_size > 0) || !knownFlags(flags))
        return finishResult(result, MOLVEN_INVALID_ARGUMENT, kInvalidArgument, 0);
    // One allocation holds both sources, the patch first and the reference second.
    std::unique_ptr<std::array<FileSource, 2>> sources(new (std::nothrow) std::array<FileSource, 2>);
    if (!sources) return finishResult(result, MOLVEN_OUT_OF_MEMORY, "Out of memory", 0);
    attachMemory((*sources)[0], {patch, patch_size});
    attachMemory((*sources)[1], {reference, reference_size});
    WriteTarget target{write, ctx};
    const ApplyResult r = applyPatch((*sources)[0], (*sources)[1], extendedFormat(flags), handOn, &target);
    // The count comes from the target, not the engine, so even after a failure it tells how many
    // bytes the callback accepted.
    return finishResult(result, r.status, r.error, target.handed);
}
