// The installed bash completion, driven through bash as readline would:
// each program's function is registered, and completes its options, their
// values and file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "installed.hpp"

namespace molven::test {
namespace {

// Sources the program's completion file and runs the function registered
// for it on the words given, the last one being completed; prints what
// `complete -p` says, then one reply a line.
constexpr const char* kDriver = R"(source "$1"; shift
complete -p "$1" || exit 3
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
function=$(complete -p "$1" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
"$function"
printf '%s\n' "${COMPREPLY[@]}")";

// The first word selects both the completion file and the registered function; an empty last word
// stands for completing from nothing.
struct CompletionCase {
    // An equals sign is a word of its own, as bash splits the line there by default.
    std::vector<std::string> words;
    std::vector<std::string> replies;  // sorted
};

// Sorted as text, to match the replies: 1..22 comes out as 1, 10, 11 and so on to 19, then 2, 20,
// 21, 22, 3.
std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> n;
    for (int i = from; i <= to; ++i) n.push_back(std::to_string(i));
    std::sort(n.begin(), n.end());
    return n;
}

// After -c and the script, bash takes "driver" as $0, so the completion file is $1 and the words
// follow once the script shifts it off. The startup files are skipped to keep a user's own
// settings out, and dir is the working directory because file names are completed from there.
Captured complete(const std::string& completions, const std::vector<std::string>& words, const std::string& dir) {
    std::vector<std::string> args{"--norc", "--noprofile", "-c", kDriver, "driver", completions + words[0]};
    args.insert(args.end(), words.begin(), words.end());
    return runCaptured("/bin/bash", args, dir);
}

// The trailing slash matters: complete appends the program's name directly.
std::string completionsDir(const TempDir& prefix) {
    return (prefix.path / MOLVEN_INSTALL_DATADIR / "bash-completion/completions/").string();
}

TEST_F(Installed, BashCompletesEachProgram) {
    TempDir dir;
    // Only the names count here; the cases below expect them as file name replies.
    for (const char* name : {"old.bin", "new.bin", "p.mlv"}) writeFile(dir.file(name), bytesOf("x"));
    const CompletionCase cases[] = {
        {{"molven", ""}, {"new.bin", "old.bin", "p.mlv"}},
        {{"molven", "-"}, {"-?", "-h", "-o", "-q", "-t"}},
        {{"molven", "-t", "p"}, {"p.mlv"}},
        {{"molven", "-q", "p.mlv", "o"}, {"old.bin"}},
        {{"molven-make", "--no-"}, {"--no-check", "--no-verify"}},
        {{"molven-make", "--zstd", "="}, numbers(1, 22)},
        {{"molven-make", "--zstd-window", "=", "2"}, numbers(20, 27)},
        {{"molven-make", "--old-name", "=", ""}, {}},
        {{"molven-make", "-V"}, {"-V"}},
        {{"molven-make", "-9", "old.bin", "n"}, {"new.bin"}},
        {{"molven-make", "--", "-"}, {}},
        {{"molven-inspect", "--s"}, {"--summary", "--svg"}},
        {{"molven-inspect", "--check-reference", "o"}, {"old.bin"}},
        {{"molven-inspect", "--json", ""}, {"new.bin", "old.bin", "p.mlv"}},
    };
    const std::string completions = completionsDir(*prefix_);
    for (const CompletionCase& c : cases) {
        // The quotes make an empty last word visible in the trace.
        std::string line;
        for (const std::string& w : c.words) line += "'" + w + "' ";
        SCOPED_TRACE(line);
        const Captured r = complete(completions, c.words, dir.path.string());
        // The driver exits with 3 when sourcing the file registered nothing for the program.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::istringstream out(r.out);
        std::string registered;
        // The registration is the first line of output and has to be taken off before the replies
        // are read.
        std::getline(out, registered);
        // Dashes become underscores: molven-make is expected to register _molven_make.
        std::string function = "_" + c.words[0];
        std::replace(function.begin(), function.end(), '-', '_');
        EXPECT_EQ(registered, "complete -F " + function + " " + c.words[0]);
        // With no replies, printf still prints one empty line, which must not count as a reply.
        std::vector<std::string> replies;
        for (std::string reply; std::getline(out, reply);)
            if (!reply.empty()) replies.push_back(reply);
        std::sort(replies.begin(), replies.end());
        EXPECT_EQ(replies, c.replies);
    }
}

// Every option a tool's --help names is offered, so that a new option
// cannot be left out of its completion.
TEST_F(Installed, CompletionOffersEveryOptionOfTheHelp) {
    TempDir dir;
    // An option counts only at the start or after a space or comma, so a dash inside a word starts
    // none. The match ends at an equals sign, leaving just the name.
    const std::regex option(R"((?:^|[ ,])(--?[A-Za-z0-9][A-Za-z0-9-]*))");
    for (const std::string name : {"molven-make", "molven-inspect"}) {
        SCOPED_TRACE(name);
        const Captured help = runCaptured(bin(name), {"--help"});
        ASSERT_EQ(help.status, 0);
        std::set<std::string> named;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            // Only lines laid out as option entries count, those indented by two spaces before a
            // dash or six before a double dash; options mentioned in running text are passed over.
            if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
            // Cuts off the description, which starts at the first double space after the option.
            // The search begins past the indentation, whose own spaces would otherwise match at 0
            // and leave nothing. Without a description the whole line is kept.
            const std::string head = line.substr(0, line.find("  ", 2 + line.find_first_not_of(' ')));
            for (std::sregex_iterator m(head.begin(), head.end(), option), end; m != end; ++m) named.insert((*m)[1]);
        }
        // Guards against a change in the help's layout that would leave the final loop with little
        // or nothing to check.
        EXPECT_GT(named.size(), 5u);
        const Captured r = complete(completionsDir(*prefix_), {name, "-"}, dir.path.string());
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> offered;
        std::istringstream replies(r.out);
        // The registration line lands in the set too, but equals no option name. A trailing equals
        // sign is dropped so that "--zstd-window=" would match the help's "--zstd-window".
        for (std::string reply; std::getline(replies, reply);)
            offered.insert(reply.back() == '=' ? reply.substr(0, reply.size() - 1) : reply);
        // The check runs one way: an option offered but absent from the help passes.
        for (const std::string& o : named) EXPECT_TRUE(offered.count(o)) << o << " is not completed";
    }
}

}  // namespace
}  // namespace molven::test
