/*
 * Turns the command line into settings in one pass from left to right, then checks what only the
 * whole line can tell. Options and file operands may be mixed freely, and a later value overwrites
 * an earlier one. A long option moves the shared argument index on when its value is the next
 * argument. A failure leaves its reason in the error string and stops at once, with the settings
 * perhaps half filled, so they must not be used after false.
 */
#include "make/make_options.hpp"

#include <charconv>
#include <vector>

#include "patch/zstd_stage.hpp"

namespace molven {

const char* const kMakeUsageText =
    "Usage: molven-make [options] OLDFILE NEWFILE PATCHFILE\n"
    "Writes PATCHFILE, from which molven rebuilds NEWFILE out of OLDFILE.\n"
    "NEWFILE - reads the new file from standard input (--new-name is then\n"
    "needed); PATCHFILE - writes the patch to standard output.\n"
    "\n"
    "  -o, --original     write the original format (no magic, no time stamp)\n"
    "      --old-name=N   reference name recorded in the patch (default: base name of OLDFILE)\n"
    "      --new-name=N   new file name recorded in the patch (default: base name of NEWFILE)\n"
    "  -1 ... -9          faster ... smaller patch (default -6)\n"
    "      --zstd[=LEVEL] write the patch compressed, as one zstd frame (LEVEL 1 ... 22,\n"
    "                     default 19); molven reads it as it stands\n"
    "      --zstd-window=LOG  the frame's window, 2^LOG bytes (10 ... 27, default 20)\n"
    "  -f, --force        replace an existing PATCHFILE\n"
    "      --no-check     leave out the check trailer (XXH3-128 of both files)\n"
    "      --no-verify    skip applying the patch in memory before writing it\n"
    "  -q, --quiet        no progress bar, no summary and no warnings\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 usage error, 2 any other error.\n";

namespace {

// Steps i on to the value when that is a separate argument, so that the loop in parseMakeArgs does
// not see it again as an option or a file. Whatever stands there is taken, even with a leading
// dash: --old-name -f records the name -f.
bool takeValue(std::span<const std::string_view> args, size_t& i, std::string_view inlineValue, bool hasInline,
               std::string_view name, std::string& value, std::string& error) {
    if (hasInline) {
        value = std::string(inlineValue);
        return true;
    }
    if (i + 1 >= args.size()) {
        error = "option '--" + std::string(name) + "' requires an argument";
        return false;
    }
    value = std::string(args[++i]);
    return true;
}

bool numberIn(std::string_view text, int low, int high, const char* name, int& value, std::string& error) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops where the number ends, so the text counts only if that is also its own end:
    // 19x is refused, as is a number too large for int. On failure value is left alone.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || v < low || v > high) {
        error = "option '--" + std::string(name) + "' takes a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + std::string(text) + "'";
        return false;
    }
    value = v;
    return true;
}

bool longOption(std::span<const std::string_view> args, size_t& i, MakeSettings& s, std::string& error) {
    std::string_view body = args[i].substr(2);
    // Only the first = divides, so a value may hold more of them: --new-name=a=b gives a=b.
    // Without one, eq is npos and substr(0, eq) takes the whole body.
    const size_t eq = body.find('=');
    const bool hasInline = eq != std::string_view::npos;
    const std::string_view name = body.substr(0, eq);
    const std::string_view inlineValue = hasInline ? body.substr(eq + 1) : std::string_view{};
    auto flag = [&](bool& f, bool v) {
        if (hasInline) {
            error = "option '--" + std::string(name) + "' takes no argument";
            return false;
        }
        f = v;
        return true;
    };
    if (name == "original") return flag(s.extended, false);
    if (name == "force") return flag(s.force, true);
    if (name == "quiet") return flag(s.quiet, true);
    if (name == "no-verify") return flag(s.verify, false);
    if (name == "no-check") return flag(s.check, false);
    if (name == "help") return flag(s.help, true);
    if (name == "version") return flag(s.version, true);
    if (name == "zstd") {
        s.zstd.on = true;
        // The level is read only after =, since the next argument may be a file: in --zstd 19 the
        // 19 is an operand.
        if (!hasInline) return true;
        return numberIn(inlineValue, kZstdMinLevel, kZstdMaxLevel, "zstd", s.zstd.level, error);
    }
    if (name == "zstd-window") {
        std::string value;
        if (!takeValue(args, i, inlineValue, hasInline, name, value, error)) return false;
        // Only noted here, since --zstd may still follow; parseMakeArgs judges the pair after the
        // last argument.
        s.zstdWindowGiven = true;
        return numberIn(value, kZstdMinWindowLog, kZstdWindowLogMax, "zstd-window", s.zstd.windowLog, error);
    }
    std::string value;
    if (name == "old-name" || name == "new-name") {
        if (!takeValue(args, i, inlineValue, hasInline, name, value, error)) return false;
        (name == "old-name" ? s.oldName : s.newName) = value;
        return true;
    }
    error = "unknown option '--" + std::string(name) + "'";
    return false;
}

// Takes letters in a cluster, -fq9 being the same as -f -q -9. Those before an unknown letter have
// already been applied when it fails.
bool shortOptions(std::string_view arg, MakeSettings& s, std::string& error) {
    for (char c : arg.substr(1)) {
        switch (c) {
            case 'o': s.extended = false; break;
            case 'f': s.force = true; break;
            case 'q': s.quiet = true; break;
            case 'h': s.help = true; break;
            case 'V': s.version = true; break;
            // Each digit is a level of its own: -19 sets 1, then 9, and so ends at level 9.
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                s.level = c - '0';
                break;
            default: error = std::string("unknown option '-") + c + "'"; return false;
        }
    }
    return true;
}

}  // namespace

bool parseMakeArgs(std::span<const std::string_view> args, MakeSettings& s, std::string& error) {
    std::vector<std::string_view> files;
    bool optionsOver = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // A lone - is too short to be an option and counts as a file, which lets it stand for
        // standard input or output. Once -- has been seen, a leading dash means nothing.
        if (optionsOver || a.size() < 2 || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            optionsOver = true;
        } else if (a.starts_with("--")) {
            if (!longOption(args, i, s, error)) return false;
        } else if (!shortOptions(a, s, error)) {
            return false;
        }
    }
    // Must come before the checks below, so that -h works without operands; the file names then
    // stay unset. A bad option met in the loop still fails, even beside -h.
    if (s.help || s.version) return true;
    if (s.zstdWindowGiven && !s.zstd.on) {
        error = "option '--zstd-window' needs --zstd";
        return false;
    }
    if (files.size() != 3) {
        error = files.size() < 3 ? "missing file operand (OLDFILE NEWFILE PATCHFILE)"
                                 : "too many file operands (OLDFILE NEWFILE PATCHFILE)";
        return false;
    }
    if (files[0] == "-") {
        error = "OLDFILE cannot be - (standard input): the old file is read more than once, name it";
        return false;
    }
    if (files[1] == "-" && !s.newName) {
        error = "NEWFILE - (standard input) needs --new-name=N, the name molven gives the new file";
        return false;
    }
    s.oldFile = std::string(files[0]);
    s.newFile = std::string(files[1]);
    s.patchFile = std::string(files[2]);
    return true;
}

}  // namespace molven
