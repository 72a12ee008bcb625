#include "make/make_run.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "patch/sumcheck.hpp"
#include "make/encoder.hpp"
#include "engine/strong_hash.hpp"
#include "make/make_check.hpp"
#include "make/make_options.hpp"
#include "make/make_output.hpp"
#include "make/make_progress.hpp"
#include "make/make_verify.hpp"
#include "make/index_frame.hpp"
#include "make/zstd_output.hpp"
#include "molven/molven.h"
#include "patch/file_name.hpp"
#include "patch/header.hpp"
#include "sys/mapped_pages.hpp"
#include "sys/mapping_fault.hpp"
#include "sys/plain_file.hpp"
#include "sys/read_file.hpp"
#include "sys/same_file.hpp"
#include "sys/streams.hpp"
#include "sys/text_out.hpp"

namespace molven {

namespace {

constexpr int64_t kMaxFormatSize = 0x7FFFFFFF;  // positions are signed 32-bit
constexpr int64_t kReferenceSumBytes = 1000;

// A failure after the command line was understood: its reason ends the run.
struct MakeFailure {
    std::string reason;
};

struct Console {
    sys::ProgramIo io;
    void out(const std::string& text) const { sys::putOut(io, text); }
    void err(const std::string& text) const { sys::putErr(io, text); }
};

struct OpenFile {
    int fd = -1;
    struct stat st {};
    ~OpenFile() {
        sys::closeFile(fd);
    }
};

constexpr std::string_view kStandardStream = "-";

// NEWFILE "-": standard input, kept in an unnamed temporary file so that
// it can be mapped like any other input.
void spoolInput(OpenFile& f, int stdinFd) {
    f.fd = sys::spoolToTemporary(stdinFd, kMaxFormatSize, ".");
    if (f.fd < 0 && errno == EFBIG)
        throw MakeFailure{"standard input is longer than the 2147483647 bytes the patch format handles"};
    if (f.fd < 0) throw MakeFailure{std::string("cannot keep standard input in a temporary file: ") + std::strerror(errno)};
}

void openInput(OpenFile& f, const std::string& name, int stdinFd = -1) {
    if (stdinFd >= 0) spoolInput(f, stdinFd);
    else f.fd = sys::openForReading(name);
    if (f.fd < 0) throw MakeFailure{"cannot open " + name + ": " + std::strerror(errno)};
    if (!sys::examineOpenFile(f.fd, f.st)) throw MakeFailure{"cannot examine " + name + ": " + std::strerror(errno)};
    if (!S_ISREG(f.st.st_mode)) throw MakeFailure{name + " is not a regular file"};
    if (f.st.st_size > kMaxFormatSize)
        throw MakeFailure{name + " is " + std::to_string(f.st.st_size) +
                          " bytes long; the patch format handles files of at most 2147483647 bytes"};
}

// A whole input file in memory: mapped when it can be (no copy, and pages
// come and go as they are read, so the file is never resident whole),
// read otherwise.
struct Loaded {
    const void* map = nullptr;
    sys::GuardedMapping guard;  // a fault in it: the file was cut short
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    const uint8_t* data() const { return map ? static_cast<const uint8_t*>(map) : bytes.get(); }
    std::span<const uint8_t> span() const { return {data(), size}; }
    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        sys::releaseMapping(guard);
        sys::unmapFile(map, size);
    }
};

std::string changedWhileRead(const std::string& name) { return name + " changed while it was read"; }

void load(Loaded& l, const OpenFile& f, const std::string& name, const Console& console) {
    l.size = static_cast<size_t>(f.st.st_size);
    if (l.size == 0) return;
    if (const void* m = sys::mapFileForReading(f.fd, l.size)) {
        l.map = m;
        sys::guardMapping(l.guard, m, l.size, console.io.errFd, "molven-make: " + changedWhileRead(name) + "\n");
        return;
    }
    l.bytes = std::make_unique_for_overwrite<uint8_t[]>(l.size);
    size_t got = 0;
    while (got < l.size) {
        const sys::ReadResult r = sys::readFullAt(f.fd, {l.bytes.get() + got, l.size - got}, static_cast<int64_t>(got));
        if (r.error != 0) throw MakeFailure{"cannot read " + name + ": " + std::strerror(r.error)};
        if (r.got == 0) throw MakeFailure{changedWhileRead(name)};
        got += r.got;
    }
}

// Only a name that molven takes from a header is recorded.
std::string recordedName(const std::optional<std::string>& given, const std::string& file, const char* what,
                         const char* option) {
    std::string name = given ? *given : std::filesystem::path(file).filename().string();
    if (name.size() > kMaxNameLength)
        throw MakeFailure{std::string(what) + " is " + std::to_string(name.size()) +
                          " bytes long; a patch records names of at most 255 bytes"};
    if (const NameFault fault = nameFault(name); fault != NameFault::None)
        throw MakeFailure{std::string(what) + " \"" + shownName(name) + "\" cannot be recorded: " + nameFaultReason(fault) +
                          "; molven would refuse it (give another with " + option + ")"};
    return name;
}

uint32_t timestampOf(const struct stat& st, const Console& console, const std::string& name, bool quiet) {
    const int64_t t = st.st_mtim.tv_sec;
    if (t >= 0 && t <= int64_t{UINT32_MAX}) return static_cast<uint32_t>(t);
    if (!quiet)
        console.err("molven-make: warning: the time of " + name +
                " lies outside what a patch can record; recording " + (t < 0 ? "1970-01-01" : "2106-02-07") +
                " instead\n");
    return t < 0 ? 0 : UINT32_MAX;
}

// An input grown, cut short after it was read, written to or renamed over
// would make a patch of a file that is not there.
void checkUnchanged(const OpenFile& f, const std::string& name) {
    if (name == kStandardStream) return;  // an unnamed copy no other process reaches
    switch (sys::inputChange(f.fd, name, f.st)) {
        case sys::InputChange::None: return;
        case sys::InputChange::Changed: throw MakeFailure{changedWhileRead(name)};
        case sys::InputChange::Replaced: throw MakeFailure{name + " was replaced while it was read"};
    }
}


// PATCHFILE "-": checked before any input is read.
void checkPatchStream(const sys::ProgramIo& io) {
    const sys::StreamKind kind = sys::kindOfDescriptor(io.outFd);
    if (kind == sys::StreamKind::Terminal)
        throw MakeFailure{"standard output is a terminal; the patch is not written there (redirect it, or name a PATCHFILE)"};
    if (kind == sys::StreamKind::Closed) throw MakeFailure{"standard output is not open, so the patch cannot go there"};
}

void checkPatchTarget(const MakeSettings& s, const OpenFile& oldf, const OpenFile& newf, PatchOutput& out) {
    if (out.streamFd >= 0) {
        if (sys::sameOpenFile(out.streamFd, oldf.fd) || sys::sameOpenFile(out.streamFd, newf.fd))
            throw MakeFailure{"standard output is one of the input files"};
        return;
    }
    if (std::string refused = resolvePatchOutput(out, s.patchFile); !refused.empty()) throw MakeFailure{refused};
    sys::FileIdentity target;
    if (!sys::identifyName(s.patchFile, target)) return;
    if (target == sys::identityOf(oldf.st) || target == sys::identityOf(newf.st))
        throw MakeFailure{s.patchFile + " is one of the input files"};
    if (!s.force) throw MakeFailure{s.patchFile + " already exists (use -f to replace it)"};
}

// Lets go of the mapped pages read so far; the encoder reads what it
// needs again from the page cache. What keeps the memory bounded.
void release(const Loaded& l) { sys::releaseMappedPages(l.map, l.size); }

struct StreamOut {
    PatchOutput* out;
    StreamTail tail;
    const Loaded* neu;
    size_t sinceRelease = 0;
};

void toPatchFile(void* context, std::span<const uint8_t> bytes) {
    // A long literal is read from the new file as it is written, with no
    // progress report between (where the pages are let go otherwise).
    constexpr size_t kReleaseAfter = 8 << 20;
    auto& s = *static_cast<StreamOut*>(context);
    noteStreamBytes(s.tail, bytes);
    writePatchBytes(*s.out, bytes);
    s.sinceRelease += bytes.size();
    if (s.sinceRelease >= kReleaseAfter) {
        release(*s.neu);
        s.sinceRelease = 0;
    }
}

// The new file's Sumcheck, a stretch at a time, letting go of each.
StoredSum sumcheckOfMapped(const Loaded& l) {
    constexpr size_t kStretch = 1 << 20;
    Sumcheck sum;
    for (size_t at = 0; at < l.size; at += kStretch) {
        addBytes(sum, l.span().subspan(at, std::min(kStretch, l.size - at)));
        release(l);
    }
    return storedForm(sum);
}

// The check trailer of the two files, hashed a stretch at a time.
Trailer trailerOfMapped(const Loaded& old, const Loaded& neu) {
    constexpr size_t kStretch = 1 << 20;
    auto digest = [&](const Loaded& l) {
        StrongHash h;
        startStrongHash(h);
        for (size_t at = 0; at < l.size; at += kStretch) {
            addStrongHash(h, l.span().subspan(at, std::min(kStretch, l.size - at)));
            release(l);
        }
        return strongDigest(h);
    };
    Trailer t;
    t.referenceSize = static_cast<int64_t>(old.size);
    t.referenceHash = digest(old);
    t.newSize = static_cast<int64_t>(neu.size);
    t.newHash = digest(neu);
    return t;
}

struct Encoding {
    MakeProgress* progress;
    const Loaded* old;
    const Loaded* neu;
};

void reportProgress(void* context, int64_t done) {
    const auto& e = *static_cast<Encoding*>(context);
    release(*e.old);
    release(*e.neu);
    if (done > 0) showMakeProgress(*e.progress, done);
}

std::string summary(const MakeSettings& s, int64_t oldSize, int64_t newSize, int64_t patchSize, double seconds) {
    char line[512];
    const double ratio = newSize > 0 ? 100.0 * static_cast<double>(patchSize) / static_cast<double>(newSize) : 0.0;
    std::snprintf(line, sizeof line, "molven-make: %s: old %lld, new %lld, patch %lld bytes (%.2f%% of new), %.2f s%s\n",
                  s.patchFile.c_str(), static_cast<long long>(oldSize), static_cast<long long>(newSize),
                  static_cast<long long>(patchSize), ratio, seconds, s.verify ? ", verified" : "");
    return line;
}

// The chosen patch as one zstd frame and its index frame, in a temporary
// file of its own.
std::unique_ptr<PatchOutput> compressed(const MakeSettings& s, PatchOutput& plain) {
    auto out = std::make_unique<PatchOutput>();
    out->streamFd = plain.streamFd;
    if (std::string failure = openPatchOutput(*out, s.patchFile, s.force); !failure.empty()) throw MakeFailure{failure};
    if (std::string failure = compressPatchOutput(plain, *out, s.zstd); !failure.empty()) throw MakeFailure{failure};
    if (std::string failure = appendIndexFrame(plain, *out); !failure.empty()) throw MakeFailure{failure};
    return out;
}

// One patch tried: its instruction stream and, with --zstd, the frame
// that holds it, which is what would be written.
struct Tried {
    std::unique_ptr<PatchOutput> plain;
    std::unique_ptr<PatchOutput> packed;
    PatchOutput& written() const { return packed ? *packed : *plain; }
};

// The patch of each effort the level tries, each in its own temporary
// file, ending in `trailer` (or, without one, in what streamEnding adds);
// the one that writes fewest bytes (compressed, with --zstd) is kept, so
// that a level never writes more than the level below; the others are
// removed with their outputs. With --zstd the efforts are those tuned for
// compression, and a small patch is made a few more ways (smallPatchEfforts).
Tried encodeSmallest(const MakeSettings& s, const std::vector<uint8_t>& header, const std::vector<uint8_t>& trailer,
                     std::span<const uint8_t> old, std::span<const uint8_t> neu, Encoding& hooks, int streamFd) {
    Tried best;
    auto keepSmaller = [&best](Tried t) {
        if (!best.plain || t.written().written < best.written().written) best = std::move(t);
    };
    std::vector<std::unique_ptr<PatchOutput>> toCompress;
    std::vector<EncodeEffort> efforts = effortsForLevel(s.level);
    if (s.zstd.on)
        for (EncodeEffort& effort : efforts) effort = packedEffort(effort);
    for (size_t i = 0; i < efforts.size(); ++i) {
        const EncodeEffort effort = efforts[i];
        auto out = std::make_unique<PatchOutput>();
        out->streamFd = streamFd;
        if (std::string failure = openPatchOutput(*out, s.patchFile, s.force); !failure.empty())
            throw MakeFailure{failure};
        startPhase(*hooks.progress, "encoding", static_cast<int64_t>(neu.size()));
        writePatchBytes(*out, header);
        StreamOut stream{out.get(), {}, hooks.neu};
        encodeStreamTo(old, neu, effort, toPatchFile, &stream, reportProgress, &hooks);
        writePatchBytes(*out, streamEnding(stream.tail, trailer));
        if (!out->error.empty()) throw MakeFailure{out->error};
        // A small patch of a small file is cheap to make again, and with
        // --zstd which encoding compresses best varies from file to file.
        if (s.zstd.on && i == 0 && out->written < kSmallPatch && static_cast<int64_t>(neu.size()) < kSmallNewFile)
            for (const EncodeEffort& more : smallPatchEfforts(effort)) efforts.push_back(more);
        if (s.zstd.on)
            toCompress.push_back(std::move(out));
        else
            keepSmaller(Tried{std::move(out), nullptr});
    }
    // Only once every try is made, so that zstd's memory and the
    // encoder's are never held at once.
    for (std::unique_ptr<PatchOutput>& plain : toCompress) {
        Tried t{std::move(plain), nullptr};
        t.packed = compressed(s, *t.plain);
        keepSmaller(std::move(t));
    }
    return best;
}

void makePatch(const MakeSettings& s, const Console& console, bool terminal) {
    const auto started = std::chrono::steady_clock::now();
    const int streamFd = s.patchFile == kStandardStream ? console.io.outFd : -1;
    if (streamFd >= 0) checkPatchStream(console.io);
    OpenFile oldf, newf;
    openInput(oldf, s.oldFile);
    openInput(newf, s.newFile, s.newFile == kStandardStream ? console.io.inFd : -1);
    PatchHeader header;
    header.extended = s.extended;
    header.refname = recordedName(s.oldName, s.oldFile, "the old file's name", "--old-name");
    header.newname = recordedName(s.newName, s.newFile, "the new file's name", "--new-name");
    {
        PatchOutput target;  // looked at only: each patch tried gets its own output
        target.streamFd = streamFd;
        checkPatchTarget(s, oldf, newf, target);
    }
    if (s.extended) header.timestamp = timestampOf(newf.st, console, s.newFile, s.quiet);

    Loaded oldFile, newFile;
    load(oldFile, oldf, s.oldFile, console);
    load(newFile, newf, s.newFile, console);
    const std::span<const uint8_t> old = oldFile.span();
    const std::span<const uint8_t> neu = newFile.span();
    header.refsum = sumcheckOf(old.first(std::min<size_t>(old.size(), kReferenceSumBytes)));
    header.newsum = sumcheckOfMapped(newFile);

    MakeProgress progress;
    progress.on = terminal && !s.quiet;
    progress.fd = console.io.errFd;
    Encoding hooks{&progress, &oldFile, &newFile};
    const std::vector<uint8_t> trailer = s.check ? encodeTrailer(trailerOfMapped(oldFile, newFile)) : std::vector<uint8_t>{};
    const Tried smallest = encodeSmallest(s, encodeHeader(header), trailer, old, neu, hooks, streamFd);
    if (smallest.plain->written > kMaxFormatSize)
        throw MakeFailure{"the patch would be longer than the format's 2147483647 bytes"};
    PatchOutput& out = smallest.written();

    checkUnchanged(oldf, s.oldFile);
    checkUnchanged(newf, s.newFile);
    if (s.verify) {
        startPhase(progress, "verifying", static_cast<int64_t>(neu.size()));
        // From the files, through buffers: no input is resident whole.
        const VerifyFiles files{out.fd, s.patchFile, oldf.fd, s.oldFile, newf.fd, s.newFile, static_cast<int64_t>(neu.size())};
        const VerifyOutcome v = verifyPatch(files, s.extended, progress);
        endProgress(progress);
        if (!v.unreadable.empty()) throw MakeFailure{v.unreadable + "; nothing was written"};
        if (!v.wrong.empty())
            throw MakeFailure{"internal error: the patch made does not rebuild " + s.newFile + " (" + v.wrong +
                              "); nothing was written"};
    }
    endProgress(progress);
    checkUnchanged(oldf, s.oldFile);
    checkUnchanged(newf, s.newFile);
    if (std::string failure = commitPatchOutput(out); !failure.empty()) throw MakeFailure{failure};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!s.quiet)
        console.err(summary(s, static_cast<int64_t>(old.size()), static_cast<int64_t>(neu.size()), out.written, seconds));
}

}  // namespace

int runMake(std::span<const std::string_view> args, sys::ProgramIo io) {
    const Console console{io};
    MakeSettings s;
    std::string error;
    if (!parseMakeArgs(args, s, error)) {
        console.err(sys::usageErrorText("molven-make", error));
        return kMakeUsage;
    }
    if (s.help) {
        console.out(kMakeUsageText);
        return kMakeDone;
    }
    if (s.version) {
        console.out(std::string("molven-make ") + molven_version_string() + "\n");
        return kMakeDone;
    }
    const bool terminal = !io.err && sys::isTerminal(io.errFd);
    try {
        makePatch(s, console, terminal);
    } catch (const MakeFailure& f) {
        console.err("molven-make: " + f.reason + "\n");
        return kMakeError;
    } catch (const std::bad_alloc&) {
        console.err("molven-make: not enough memory\n");
        return kMakeError;
    }
    return kMakeDone;
}

}  // namespace molven
