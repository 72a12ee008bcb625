/*
 * Turns the arguments into a RunSettings in one pass from left to right, and supplies the fixed
 * banner and help texts. Options and names may be mixed; names fill their fields by position
 * alone. Nothing is opened, printed or rejected here, so the caller acts on the help flag and on
 * names left unset.
 */
#include "cli/settings.hpp"

namespace molven {

RunSettings scanArguments(std::span<const std::string_view> args) {
    RunSettings s;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // A lone "-" is a name: standard input or output.
        if (a.size() > 1 && a[0] == '-') {
            // Only the second character counts; anything unknown is ignored.
            const char c = a[1];
            // The second character decides alone, so "-quiet" works as "-q", while "-qo" sets
            // quiet and leaves extended as it was.
            if (c == '?' || c == 'h') s.help = true;
            else if (c == 'o') s.extended = false;
            else if (c == 'q') s.quiet = true;
            else if (c == 't' && i + 1 < args.size()) s.trace = std::string(args[++i]);
            continue;
        }
        ++s.positionals;
        switch (s.positionals) {
            case 1: s.patch = std::string(a); break;
            case 2: s.reference = std::string(a); break;
            case 3: s.newfile = std::string(a); break;
            case 4: s.work = std::string(a); break;
            default: break;
        }
    }
    return s;
}

std::string bannerText() {
    return "MOLVEN binary patch applier - written by the molven developers\n" + std::string(77, '-') +
           "\n\n";
}

std::string helpText() {
    return "Syntax: molven [-options] <vyrfile> [oldfile] [newfile] [wrkfile]\n"
           "\n"
           "Options:\n"
           "  -t <tracefile>  Writes debugging info to a trace file.\n"
           "  -q              Quiet - no screen output.\n"
           "  -o              Patch file is original TIRVO .RQZ format.\n"
           "  -h or -?        This help text.\n"
           "\n"
           "molven rebuilds a new file from a reference file and a patch.\n"
           "\n"
           "Written from scratch by the molven developers.\n"
           "Report problems through the project's issue tracker.\n";
}

}  // namespace molven
