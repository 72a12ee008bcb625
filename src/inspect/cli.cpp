#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/patch_check.hpp"
#include "inspect/inspect.hpp"
#include "inspect/patch_map.hpp"
#include "molven/molven.h"
#include "sys/open_input.hpp"
#include "sys/plain_file.hpp"
#include "sys/read_file.hpp"
#include "sys/streams.hpp"
#include "sys/text_out.hpp"

namespace molven {

namespace {

constexpr std::string_view kProgram = "molven-inspect";

constexpr std::string_view kHelp =
    "Usage: molven-inspect [options] PATCHFILE\n"
    "       molven-inspect [-o] --check-reference FILE PATCHFILE\n"
    "Lists what a molven patch holds: its header, every instruction with the\n"
    "patch offset it stands at and the output offset it writes at, and a\n"
    "summary by instruction kind with the expected size of the new file.\n"
    "PATCHFILE - reads the patch from standard input.\n"
    "\n"
    "Options:\n"
    "  -o, --original  the patch is in the original format (no magic, no time stamp)\n"
    "      --summary   print only the header and the summary\n"
    "      --json      print the same as JSON\n"
    "      --svg       draw the new file as the patch builds it, as an SVG picture\n"
    "                  (copied, rebuilt by difference runs, literal; the reference\n"
    "                  above it, with its moves), with the byte totals of each kind\n"
    "      --check-reference FILE\n"
    "                  say whether FILE is the reference the patch was made for,\n"
    "                  by the size and hash in its check trailer, without applying it;\n"
    "                  FILE - reads the reference from standard input\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "\n"
    "Exit status: 0 for a patch that molven can read to its end (with\n"
    "--check-reference: FILE is the reference), 1 for a usage error, 2 for an\n"
    "error (FILE is not the reference, or the patch has no check trailer); a\n"
    "malformed patch is listed up to the fault.\n";

// What scan understood. An empty usageError means the arguments can be used; help and version are
// honoured even when it is not empty.
struct Command {
    InspectOptions options;
    std::optional<std::string> patch;
    std::optional<std::string> reference;  // --check-reference
    bool help = false;
    bool version = false;
    bool svg = false;
    std::string usageError;
};

constexpr const char* kBothStandardInput = "the patch and the reference cannot both be read from standard input";

Command scan(std::span<const std::string_view> args) {
    Command c;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            if (a == "--") optionsEnd = true;
            else if (a == "--check-reference" && i + 1 < args.size()) c.reference = std::string(args[++i]);
            else if (a == "--check-reference" && c.usageError.empty()) c.usageError = "option '--check-reference' needs a FILE";
            else if (a == "-o" || a == "--original") c.options.extended = false;
            else if (a == "--summary") c.options.summaryOnly = true;
            else if (a == "--json") c.options.json = true;
            else if (a == "--svg") c.svg = true;
            else if (a == "-h" || a == "--help") c.help = true;
            else if (a == "-V" || a == "--version") c.version = true;
            else if (c.usageError.empty()) c.usageError = "unknown option '" + std::string(a) + "'";
            continue;
        }
        if (c.patch && c.usageError.empty()) c.usageError = "more than one patch file named ('" + std::string(a) + "')";
        if (!c.patch) c.patch = std::string(a);
    }
    if (!c.patch && c.usageError.empty()) c.usageError = "no patch file named";
    if (c.patch && c.reference && *c.patch == "-" && *c.reference == "-" && c.usageError.empty())
        c.usageError = kBothStandardInput;
    if (c.svg && (c.options.json || c.options.summaryOnly || c.reference) && c.usageError.empty())
        c.usageError = "--svg draws the patch; it goes with none of --json, --summary and --check-reference";
    return c;
}

// Open for reading as a file that can be measured, as molven opens a patch.
int openPatch(const std::string& name, std::string& error) {
    // Serves for the reference of --check-reference as well as for the patch, so the messages give
    // the file's name and not its role.
    const int fd = sys::openMeasurableInput(name);
    if (fd >= 0) return fd;
    if (errno == EISDIR) error = name + ": is a directory";
    else if (errno == ESPIPE) error = name + ": cannot be read as a file of known length";
    else error = "cannot open " + name + ": " + std::strerror(errno);
    return -1;
}

// "-" or a pipe, for the whole listing or the picture: kept whole in an
// unnamed temporary file, so that they read it like any patch file.
int spoolPatch(const std::string& name, int stdinFd, std::string& error) {
    const bool standardInput = name == "-";
    int from = standardInput ? stdinFd : sys::openStream(name);
    if (from < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = sys::spoolToTemporary(from, INT64_MAX, ".");
    // Saved before closeFile, which may change errno.
    const int err = errno;
    // Standard input belongs to the caller and is left open.
    if (!standardInput) sys::closeFile(from);
    if (fd < 0) error = "cannot keep " + std::string(standardInput ? "standard input" : name) +
                        " in a temporary file: " + std::strerror(err);
    return fd;
}

bool isStreamName(const std::string& name) { return name == "-" || sys::kindOfName(name) == sys::StreamKind::Stream; }

int openPatchOrStream(const std::string& name, int stdinFd, std::string& error) {
    if (isStreamName(name)) return spoolPatch(name, stdinFd, error);
    return openPatch(name, error);
}

// "-" or a pipe, read once as it comes.
int openStreamedPatch(const std::string& name, int stdinFd, std::string& error) {
    if (name == "-") return stdinFd;
    const int fd = sys::openStream(name);
    if (fd < 0) error = "cannot open " + name + ": " + std::strerror(errno);
    return fd;
}

constexpr std::string_view kStandardInput = "-";

// A reference named "-" is hashed as it arrives, so it is refused up front
// where nothing could come: a terminal, or no standard input at all.
std::string standardInputRefusal(int inFd) {
    const sys::StreamKind kind = sys::kindOfDescriptor(inFd);
    if (kind == sys::StreamKind::Terminal)
        return "standard input is a terminal; the reference is not read from there (redirect it, or name a FILE)";
    if (kind == sys::StreamKind::Closed) return "standard input is not open, so the reference cannot be read from there";
    return {};
}

struct ReferenceRead {
    int64_t size = 0;
    bool hashed = false;  // a file of the wrong size is not read
    StrongDigest digest{};
};

// A named reference: measured first, hashed only at the recorded size.
bool readReferenceFile(const std::string& name, int64_t expectedSize, ReferenceRead& r, std::string& error) {
    int fd = openPatch(name, error);
    if (fd < 0) return false;
    auto source = std::make_unique<FileSource>();
    attachFile(*source, fd, MOLVEN_REFERENCE_UNREADABLE, name);
    r.size = measureSource(*source);
    Failure failure;
    const molven_status read = captureFailure(failure, [&] {
        if (r.size == expectedSize) r.digest = sourceDigest(*source, r.size);
    });
    sys::closeFile(fd);
    if (read != MOLVEN_OK) {
        error = sys::lowerFirst(failure.message);
        return false;
    }
    r.hashed = r.size == expectedSize;
    return true;
}

// Standard input: read once to its end, hashed as it comes.
bool readReferenceStream(int fd, ReferenceRead& r, std::string& error) {
    std::array<uint8_t, 1 << 16> buffer;
    StrongHash hash;
    startStrongHash(hash);
    for (;;) {
        const sys::ReadResult got = sys::readFull(fd, buffer);
        addStrongHash(hash, std::span(buffer.data(), got.got));
        r.size += static_cast<int64_t>(got.got);
        if (got.error != 0) {
            error = std::string("cannot read standard input: ") + std::strerror(got.error);
            return false;
        }
        if (got.got < buffer.size()) break;
    }
    r.digest = strongDigest(hash);
    r.hashed = true;
    return true;
}

// --check-reference: the verdict on standard output, 0 or 2.
int checkReferenceFile(const Command& c, const InspectFindings& found, int inFd, std::string& verdict,
                       std::string& error) {
    const std::string& name = *c.reference;
    const Trailer& t = found.check;
    ReferenceRead r;
    const bool read = name == kStandardInput ? readReferenceStream(inFd, r, error)
                                             : readReferenceFile(name, t.referenceSize, r, error);
    if (!read) return 2;
    const char* algorithm = hashAlgorithmName(t.algorithm);
    const StrongDigest& digest = r.digest;
    const int64_t size = r.size;
    std::string wrong;
    if (size != t.referenceSize)
        wrong = "it holds " + std::to_string(size) + " bytes, not " + std::to_string(t.referenceSize);
    else if (r.hashed && digest != t.referenceHash)
        wrong = std::string("its ") + algorithm + " is " + digestHex(digest) + ", not " + digestHex(t.referenceHash);
    const std::string what = name + " is" + (wrong.empty() ? "" : " not") + " the reference " + *c.patch +
                             " was made for";
    verdict = what + (wrong.empty() ? ": " + std::to_string(size) + " bytes, " + algorithm + " " + digestHex(digest)
                                    : ": " + wrong) + "\n";
    return wrong.empty() ? 0 : 2;
}

}  // namespace

int runInspect(std::span<const std::string_view> args, sys::ProgramIo io) {
    auto out = [&](std::string_view text) { sys::putOut(io, text); };
    auto err = [&](std::string_view text) { sys::putErr(io, text); };
    Command c = scan(args);
    if (c.help || c.version) {
        out(c.help ? std::string(kHelp) : std::string(kProgram) + " " + molven_version_string() + "\n");
        return 0;
    }
    if (!c.usageError.empty()) {
        err(sys::usageErrorText(kProgram, c.usageError));
        return 1;
    }
    // A patch named as the pipe on standard input (/dev/stdin) would leave nothing for the reference.
    if (c.reference && *c.reference == kStandardInput &&
        sys::kindOfDescriptor(io.inFd) == sys::StreamKind::Stream && sys::nameIsOpenFile(*c.patch, io.inFd)) {
        err(sys::usageErrorText(kProgram, kBothStandardInput));
        return 1;
    }
    std::string error = c.reference && *c.reference == kStandardInput ? standardInputRefusal(io.inFd) : "";
    if (!error.empty()) {
        err(std::string(kProgram) + ": " + error + "\n");
        return 2;
    }
    // A summary needs one pass; the whole listing begins with the size.
    const bool onePass = !c.svg && (c.options.summaryOnly || c.reference);
    c.options.patchName = *c.patch;
    InspectFindings found;
    c.options.findings = &found;
    PatchMap map;
    if (c.reference || c.svg) {  // the listing is only the way to the trailer, or to the picture
        c.options.summaryOnly = true;
        c.options.json = false;
        if (c.svg) c.options.map = &map;
    } else {
        c.options.flushFd = io.out ? -1 : io.outFd;
    }
    std::string listing;
    int status = 0;
    if (onePass && isStreamName(*c.patch)) {
        int fd = openStreamedPatch(*c.patch, io.inFd, error);
        if (fd < 0) {
            err(std::string(kProgram) + ": " + error + "\n");
            return 2;
        }
        status = inspectStream(fd, c.options, listing, error);
        if (fd != io.inFd) sys::closeFile(fd);
    } else {
        int fd = openPatchOrStream(*c.patch, io.inFd, error);
        if (fd < 0) {
            err(std::string(kProgram) + ": " + error + "\n");
            return 2;
        }
        auto source = std::make_unique<FileSource>();
        attachFile(*source, fd, MOLVEN_PATCH_UNREADABLE, *c.patch);
        status = inspectPatch(*source, c.options, listing, error);
        sys::closeFile(fd);
    }
    if (status == 0 && c.reference) {
        if (!found.trailer) {
            err(std::string(kProgram) + ": " + *c.patch + " has no check trailer (made with --no-check?), so " +
                *c.reference + " cannot be checked against it\n");
            return 2;
        }
        std::string verdict;
        status = checkReferenceFile(c, found, io.inFd, verdict, error);
        if (!verdict.empty()) out(verdict);
        if (verdict.empty()) err(std::string(kProgram) + ": " + error + "\n");
        return status;
    }
    if (c.svg) {
        std::string svg;
        renderMap(svg, map, found.summary, status != 0 ? error : std::string());
        out(svg);
    } else if (io.out) {
        io.out->append(listing);
    }
    // A read that failed names the file itself.
    if (status != 0 && found.unreadable) err(std::string(kProgram) + ": " + sys::lowerFirst(error) + "\n");
    else if (status != 0) err(std::string(kProgram) + ": " + *c.patch + ": " + error + "\n");
    return status;
}

}  // namespace molven
