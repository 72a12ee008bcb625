#pragma once
// The property check behind the split fuzzer: a patch fed to the public
// decoder whole, a byte at a time and in pieces drawn from the input gives
// one outcome whatever the split, and the one-shot molven_apply_memory's
// wherever a stream can know what the one-shot run knows. Header-only, as
// apply_check.hpp, whose inputs it takes.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apply_check.hpp"
#include "molven/molven.h"

namespace molven::fuzz {

struct PublicOutcome {
    molven_status status = MOLVEN_OK;
    std::string message;
    unsigned long long written = 0;
    std::vector<uint8_t> bytes;
};

inline int publicCollect(void* ctx, const unsigned char* data, size_t size) {
    auto* b = static_cast<std::vector<uint8_t>*>(ctx);
    b->insert(b->end(), data, data + size);
    return 0;
}

inline int publicRead(void* ctx, unsigned long long offset, unsigned char* buffer, size_t size) {
    const auto* r = static_cast<const std::vector<uint8_t>*>(ctx);
    if (offset > r->size() || size > r->size() - offset) return 1;  // never asked for
    if (size > 0) std::memcpy(buffer, r->data() + offset, size);
    return 0;
}

inline PublicOutcome applyOneShot(const std::vector<uint8_t>& patch, const std::vector<uint8_t>& reference,
                                  unsigned flags) {
    static const unsigned char none = 0;
    PublicOutcome o;
    molven_result r;
    o.status = molven_apply_memory(patch.empty() ? &none : patch.data(), patch.size(),
                                   reference.empty() ? &none : reference.data(), reference.size(), flags,
                                   publicCollect, &o.bytes, &r);
    o.message = r.message;
    o.written = r.bytes_written;
    return o;
}

// Pieces of the sizes `pieces` gives in turn, times `unit` (0 stands for
// 1), then what is left whole; until the decoder refuses one.
inline void feedPieces(molven_decoder* d, const std::vector<uint8_t>& patch, std::span<const uint8_t> pieces,
                       size_t unit) {
    size_t at = 0;
    for (size_t i = 0; at < patch.size(); ++i) {
        const size_t want = i < pieces.size() ? std::max<size_t>(1, pieces[i] * unit) : patch.size();
        const size_t n = std::min(want, patch.size() - at);
        if (molven_decoder_feed(d, patch.data() + at, n) != MOLVEN_OK) break;
        at += n;
    }
}

inline PublicOutcome decodeInPieces(const std::vector<uint8_t>& patch, const std::vector<uint8_t>& reference,
                                    unsigned flags, std::span<const uint8_t> pieces, size_t unit) {
    PublicOutcome o;
    const molven_reference ref{const_cast<std::vector<uint8_t>*>(&reference), reference.size(), publicRead};
    molven_decoder* d = molven_decoder_new(&ref, flags, publicCollect, &o.bytes);
    if (!d) {
        o.status = MOLVEN_OUT_OF_MEMORY;
        return o;
    }
    feedPieces(d, patch, pieces, unit);
    molven_result r;
    o.status = molven_decoder_finish(d, &r);
    o.message = r.message;
    o.written = r.bytes_written;
    molven_decoder_free(d);
    return o;
}

// A folder of this process's own for the file decoder, made once and
// removed at exit: in memory where the machine has a tmpfs, so that
// commits cost no disk.
struct CaseFolder {
    std::filesystem::path path;
    CaseFolder() {
        std::error_code ec;
        const std::filesystem::path shm("/dev/shm");
        std::string t = ((std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path()) /
                         "molven-split-XXXXXX")
                            .string();
        if (!::mkdtemp(t.data())) std::abort();
        path = t;
    }
    ~CaseFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline const std::filesystem::path& caseFolder() {
    static const CaseFolder folder;
    return folder.path;
}

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same pieces to molven_decoder_open_file, updating a file in place (the
// reference is the new file): `bytes` is what the file holds afterwards.
// Anything else left in its folder is an error.
inline PublicOutcome decodeIntoFile(const std::vector<uint8_t>& patch, const std::vector<uint8_t>& reference,
                                    unsigned flags, std::span<const uint8_t> pieces, std::string& left) {
    const std::filesystem::path app = caseFolder() / "app";
    std::ofstream(app, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(reference.data()), static_cast<std::streamsize>(reference.size()));
    PublicOutcome o;
    molven_decoder* d = nullptr;
    molven_result r;
    o.status = molven_decoder_open_file(app.c_str(), app.c_str(), flags, &d, &r);
    if (o.status == MOLVEN_OK) {
        feedPieces(d, patch, pieces, 1);
        o.status = molven_decoder_finish(d, &r);
        molven_decoder_free(d);
    }
    o.message = r.message;
    o.written = r.bytes_written;
    o.bytes = fileBytes(app);
    for (const auto& entry : std::filesystem::directory_iterator(caseFolder()))
        if (entry.path() != app) left = entry.path().filename().string();
    return o;
}

// zstd's reason for refusing damaged data depends on how much of it it
// was given at once; what molven says before the reason does not.
inline std::string beforeReason(const std::string& message) { return message.substr(0, message.rfind(": ")); }

// `exact`: the same message and the same bytes too.
inline std::string sameOutcome(const PublicOutcome& a, const PublicOutcome& b, bool exact) {
    if (a.status != b.status) return "status " + std::to_string(a.status) + " against " + std::to_string(b.status);
    if (exact ? a.message != b.message : beforeReason(a.message) != beforeReason(b.message))
        return "message \"" + a.message + "\" against \"" + b.message + "\"";
    if (exact && (a.written != b.written || a.bytes != b.bytes)) return "other bytes";
    return {};
}

// The first broken property, or an empty string.
inline std::string checkSplitCase(FuzzCase c, std::span<const uint8_t> input) {
    prepareCase(c);
    const unsigned flags = (c.flags & kOriginalFormat) ? MOLVEN_ORIGINAL_FORMAT : 0;
    const PublicOutcome once = applyOneShot(c.patch, c.reference, flags);
    if (once.written != once.bytes.size()) return "the one-shot run counts other bytes than it handed on";
    const std::vector<uint8_t> ones(c.patch.size(), 1);
    const PublicOutcome whole = decodeInPieces(c.patch, c.reference, flags, {}, 1);
    if (whole.written != whole.bytes.size()) return "the decoder counts other bytes than it handed on";
    // Damaged compression shows where it arrives: the bytes before it and
    // zstd's reason may differ with the split, the status may not.
    const bool compressionFailed =
        once.status == MOLVEN_DAMAGED_COMPRESSED_PATCH || once.status == MOLVEN_WINDOW_TOO_LARGE;
    // An index frame is read only where the patch can be read at its end
    // first, as in one shot; a stream skips it, as zstd does.
    const bool indexLies = indexFrameLies(c.patch);
    if (indexLies && once.status != MOLVEN_DAMAGED_COMPRESSED_PATCH) return "an index frame that lies, not refused as damage";
    const struct {
        const char* name;
        std::span<const uint8_t> pieces;
        size_t unit;
    } splits[] = {{"single bytes", ones, 1}, {"pieces from the input", input, 1}, {"larger pieces", input, 97}};
    for (const auto& s : splits) {
        const PublicOutcome got = decodeInPieces(c.patch, c.reference, flags, s.pieces, s.unit);
        if (std::string wrong = sameOutcome(got, whole, !compressionFailed); !wrong.empty())
            return std::string(s.name) + " against whole: " + wrong;
    }
    // A stream meets the trailer only at the end: against the one-shot run
    // where the trailer cannot have spoken first.
    const TrailerParse t = tailTrailer(c.patch);
    const bool describedReference = t.shape == TrailerShape::Valid &&
                                    t.trailer.referenceSize == static_cast<int64_t>(c.reference.size()) &&
                                    t.trailer.referenceHash == strongDigestOf(c.reference);
    const bool plain = !isZstdPatch(std::span(c.patch).first(std::min(c.patch.size(), kPackingProbe)), flags == 0);
    // A one-shot success means the reference is right, compressed or not.
    if (once.status == MOLVEN_OK || (plain && (t.shape == TrailerShape::Absent || describedReference))) {
        if (std::string wrong = sameOutcome(whole, once, true); !wrong.empty()) return "decoder against one-shot: " + wrong;
    } else if (compressionFailed && !indexLies) {
        if (std::string wrong = sameOutcome(whole, once, false); !wrong.empty()) return "decoder against one-shot: " + wrong;
    }
    if (once.status != MOLVEN_OK && whole.status == MOLVEN_OK && !indexLies)
        return "the decoder succeeds where the one-shot run fails";
    // Over files: the file committed is the bytes the decoder hands on, or
    // the file is as it was, and nothing is left beside it.
    std::string left;
    const PublicOutcome file = decodeIntoFile(c.patch, c.reference, flags, input, left);
    if (!left.empty()) return "the file decoder left " + left;
    if (std::string wrong = sameOutcome(file, whole, false); !wrong.empty()) return "file decoder against whole: " + wrong;
    if (!compressionFailed && (file.message != whole.message || file.written != whole.written))
        return "the file decoder ends in other words or wrote other bytes";
    if (file.bytes != (file.status == MOLVEN_OK ? whole.bytes : c.reference))
        return file.status == MOLVEN_OK ? "the file decoder committed other bytes" : "a failed file decoder changed the file";
    if (plain && t.shape == TrailerShape::Valid && !describedReference && whole.status == MOLVEN_OK &&
        trailerOnBoundary(c.patch, flags == 0))
        return "the decoder succeeds with a reference the trailer does not describe";
    return {};
}

inline std::string checkSplitInput(std::span<const uint8_t> in) { return checkSplitCase(splitInput(in), in); }

}  // namespace molven::fuzz
