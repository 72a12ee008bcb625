/*
 * Checks an installed copy of the project from the outside, as a user or a dependent program would
 * meet it. The Installed fixture supplies the prefix; the tests run the programs, render the man
 * pages, inspect the library's files and symbols, and compile C consumers against it. Those
 * consumers are built in three ways, through pkg-config, with plain compiler flags and through
 * CMake, and the example programs among them go through the shared expect functions. Work happens
 * in temporary directories, so a check of what a run leaves behind sees that run's files alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "installed.hpp"
#include "molven/molven.h"

namespace molven::test {
namespace {

// Run without arguments, molven prints its syntax and exits with 1, while the two tools are asked
// for --help and exit with 0.
TEST_F(Installed, EachProgramRuns) {
    TempDir work;
    const Captured molven = runCaptured(bin("molven"), {}, work.path.string());
    EXPECT_EQ(molven.status, 1);
    EXPECT_NE(molven.out.find("Syntax: molven [-options] <vyrfile> [oldfile] [newfile] [wrkfile]\n"), std::string::npos)
        << molven.out;
    const Captured inspect = runCaptured(bin("molven-inspect"), {"--help"}, work.path.string());
    EXPECT_EQ(inspect.status, 0);
    // rfind with position 0 can match only at the start, so this means "begins with".
    EXPECT_EQ(inspect.out.rfind("Usage: molven-inspect", 0), 0u) << inspect.out;
    const Captured make = runCaptured(bin("molven-make"), {"--help"}, work.path.string());
    EXPECT_EQ(make.status, 0) << make.err;
    EXPECT_NE(make.out.find("molven-make"), std::string::npos) << make.out;
    // Nothing but the programs goes to bin/.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(prefix_->path / MOLVEN_INSTALL_BINDIR)) {
        ++files;
        // Masks out the one bit of interest; the other permissions may be anything.
        EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::owner_exec,
                  std::filesystem::perms::owner_exec)
            << e.path();
    }
    // The runs above have shown that each listed program is there, so an equal count leaves no
    // room for a stray file.
    EXPECT_EQ(files, programs().size());
}

// The two tools answer -V and --version alike, with the version of the
// library they run on, and their help names every exit status.
TEST_F(Installed, TheToolsShowTheLibraryVersionAndTheirExitStatuses) {
    // molven is left out, as it has a different command line.
    for (const char* name : {"molven-make", "molven-inspect"}) {
        SCOPED_TRACE(name);
        for (const char* option : {"-V", "--version"}) {
            const Captured c = runCaptured(bin(name), {option});
            EXPECT_EQ(c.status, 0) << option;
            // The whole output is compared, so an extra line or a missing final newline fails too.
            EXPECT_EQ(c.out, std::string(name) + " " + molven_version_string() + "\n") << option;
            EXPECT_EQ(c.err, "") << option;
        }
        const Captured help = runCaptured(bin(name), {"--help"});
        EXPECT_EQ(help.status, 0);
        const size_t statuses = help.out.find("Exit status: 0 ");
        // Must stop the test here: the position is used below as the start of a search and of
        // substr, which throws when given npos.
        ASSERT_NE(statuses, std::string::npos) << help.out;
        // The blanks keep a status from matching inside a longer number, and the search starts at
        // the status list so that digits earlier in the help do not count.
        for (const char* status : {" 1 ", " 2 "})
            EXPECT_NE(help.out.find(status, statuses), std::string::npos) << status << " in " << help.out.substr(statuses);
        EXPECT_NE(help.out.find("-V, --version"), std::string::npos) << help.out;
    }
}

TEST_F(Installed, EachManPageRendersWithoutWarnings) {
    for (const std::string& name : programs()) {
        SCOPED_TRACE(name);
        const std::string page = manPage(name);
        ASSERT_TRUE(fileExists(page)) << page;
        // A fixed width and locale make the layout predictable, and cat as pager keeps man from
        // waiting for a key.
        const std::vector<std::string> env{"MANWIDTH=80", "LANG=C.UTF-8", "MANPAGER=cat", "PAGER=cat"};
        const Captured plain = runCaptured("/usr/bin/man", {"-l", page}, ".", env);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err, "");
        // man indents body text by seven columns, hence the blanks before the name.
        EXPECT_NE(plain.out.find("NAME\n       " + name + " - "), std::string::npos) << plain.out.substr(0, 400);
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
            EXPECT_NE(plain.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
        // groff's own warnings (-ww) as well.
        const Captured strict = runCaptured("/usr/bin/man", {"--warnings", "-l", page}, ".", env);
        EXPECT_EQ(strict.status, 0);
        // Warnings go to stderr and need not change the exit status, so the empty stderr is the
        // real check.
        EXPECT_EQ(strict.err, "");
    }
}

TEST_F(Installed, TheApplierPageDocumentsItsMessagesAndStatuses) {
    // The wide page keeps the long messages on one line each; at 80 columns a line break inside
    // one would defeat the plain search below.
    const Captured page = runCaptured("/usr/bin/man", {"-l", manPage("molven")}, ".", {"MANWIDTH=200", "LANG=C.UTF-8"});
    ASSERT_EQ(page.status, 0);
    for (const char* text : {
             "**** ERROR - File patchfile not found!",
             "**** ERROR - Unknown file format in patchfile",
             "**** ERROR - Reference file reffile not found!",
             "**** ERROR - Sumcheck of reference file differs from original",
             "**** ERROR - Data format error - Value 6 or 7 with code1 = 0 or 1",
             "**** ERROR - Data format error - Octetvalue out of range (bug): value",
             "**** ERROR - Data format error - Ran out of difference file before finished",
             "**** ERROR - Sumcheck of reconstituted file differs from original",
             "molven.tmp",
             "255",
         }) {
        EXPECT_NE(page.out.find(text), std::string::npos) << text;
    }
}

TEST_F(Installed, TheLibraryComesWithItsHeadersAndPackages) {
    const std::filesystem::path include = prefix_->path / MOLVEN_INSTALL_INCLUDEDIR / "molven";
    // The macro is a string literal, joined to the prefix at compile time. This is both a file
    // name to look for and the expected soname.
    const std::string so = "libmolven.so." MOLVEN_VERSION_MAJOR_TEXT;
    for (const std::string& file : {(include / "molven.h").string(), (include / "version.h").string(), lib("libmolven.so"),
                                    lib(so), lib("libmolven.a"), lib("pkgconfig/molven.pc"),
                                    lib("cmake/molven/molvenConfig.cmake"), lib("cmake/molven/molvenConfigVersion.cmake")})
        EXPECT_TRUE(fileExists(file)) << file;
    // The soname carries the major version.
    const Captured dynamic = runCaptured("/usr/bin/objdump", {"-p", lib("libmolven.so")});
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    // The newline closes the match, so a soname with further digits or parts after the major
    // version is not accepted.
    EXPECT_NE(dynamic.out.find("SONAME               " + so + "\n"), std::string::npos) << dynamic.out;
    // Only the API is exported.
    const Captured symbols = runCaptured("/usr/bin/nm", {"-D", "--defined-only", "--format=just-symbols", lib("libmolven.so")});
    // The command asks nm for dynamic symbols only, without the imported ones, and for bare names,
    // so each output line is one exported name.
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    std::istringstream lines(symbols.out);
    std::vector<std::string> exported;
    for (std::string line; std::getline(lines, line);) exported.push_back(line);
    std::sort(exported.begin(), exported.end());
    // Kept in sorted order to match the sorted output. An added API function has to be entered
    // here and in the Debian symbols file, or this test fails.
    EXPECT_EQ(exported, (std::vector<std::string>{"molven_apply_fd", "molven_apply_file", "molven_apply_memory",
                                                  "molven_decoder_feed", "molven_decoder_finish", "molven_decoder_free",
                                                  "molven_decoder_new", "molven_decoder_open_file", "molven_read_header",
                                                  "molven_status_text", "molven_version_number",
                                                  "molven_version_string"}));
    // The Debian symbols file lists exactly what the library exports.
    const Bytes symbolsText = readFile(MOLVEN_SOURCE_DIR "/debian/libmolven1.symbols");
    std::istringstream symbolsFile(std::string(symbolsText.begin(), symbolsText.end()));
    std::vector<std::string> listed;
    // Symbol lines start with a blank, which sets them apart from the library's own heading line.
    // In " molven_apply_fd@..." the @ is at index 16, so substr(1, 15) takes just the name.
    for (std::string line; std::getline(symbolsFile, line);)
        if (line.rfind(" molven_", 0) == 0) listed.push_back(line.substr(1, line.find('@') - 1));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, exported);
}

// Splits at whitespace and knows no quoting, so a flag that contains a blank would fall apart.
// Empty text gives no words, so an unset flag list adds no empty argument.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// examples/embed.c built against the installed library applies the example
// with each entry point; `env` is what running it needs.
void expectEmbedApplies(const std::string& embed, const std::vector<std::string>& env) {
    const std::string examples = MOLVEN_SOURCE_DIR "/examples/";
    for (const bool files : {false, true}) {
        SCOPED_TRACE(files ? "molven_apply_file" : "molven_apply_memory");
        TempDir run;
        // The order is patch, reference, output; -f goes in front and selects the entry point that
        // works on files.
        std::vector<std::string> args{examples + "example.mlv", examples + "old.txt", run.file("new.txt")};
        if (files) args.insert(args.begin(), "-f");
        const Captured c = runCaptured(embed, args, run.path.string(), env);
        EXPECT_EQ(c.status, 0) << c.err;
        const Bytes expected = readFile(examples + "new.txt");
        EXPECT_EQ(c.out, std::to_string(expected.size()) + " bytes\n");
        EXPECT_EQ(readFile(run.file("new.txt")), expected);
        // The output must be the only file, so a leftover temporary file fails the test.
        EXPECT_EQ(listDir(run), std::vector<std::string>{"new.txt"});
    }
    // A failure is reported with its status and leaves no output behind.
    TempDir run;
    // The new file stands in for the old one, so the reference check fails on an otherwise good
    // patch.
    const Captured c = runCaptured(embed, {examples + "example.mlv", examples + "new.txt", run.file("new.txt")},
                                   run.path.string(), env);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, std::string("embed: ") + molven_status_text(MOLVEN_REFERENCE_MISMATCH) +
                         ": Sumcheck of reference file differs from original\n");
    EXPECT_TRUE(listDir(run).empty());
}

// examples/apply_stdin.c and feed_pieces.c built against the installed
// library rebuild the example from a patch that comes through a pipe.
void expectStreamExamplesApply(const std::string& applyStdin, const std::string& feedPieces,
                               const std::vector<std::string>& env) {
    const std::string examples = MOLVEN_SOURCE_DIR "/examples/";
    const Bytes expected = readFile(examples + "new.txt");
    TempDir run;
    // Paths are put in single quotes for the shell, so a source or build path that itself contains
    // a single quote would break these commands.
    const std::string piped = "cat '" + examples + "example.mlv' | ";
    const Captured a = runCaptured("/bin/sh", {"-c", piped + "'" + applyStdin + "' '" + examples + "old.txt' | cat > a.txt"},
                                   run.path.string(), env);
    // The shell returns the status of the last command in a pipe, here cat. A failure of the
    // example itself therefore shows in the comparison of a.txt below.
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(readFile(run.file("a.txt")), expected);
    const Captured f = runCaptured("/bin/sh", {"-c", piped + "'" + feedPieces + "' '" + examples + "old.txt' f.txt 3"},
                                   run.path.string(), env);
    // Here the example is last in the pipe, so its own status arrives.
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, std::to_string(expected.size()) + " bytes\n");
    EXPECT_EQ(readFile(run.file("f.txt")), expected);
}

// pkg-config, once with only molven.pc and the .pc files of the packages
// the development package depends on (libzstd's), as on a machine without
// liburing-dev, and once --static with the system's, every library taken
// from its archive.
struct PkgConfigCase {
    const char* name;
    // PKG_CONFIG_LIBDIR replaces the default search path, whereas PKG_CONFIG_PATH only adds to it.
    // The first makes a package file that molven.pc needs but does not bring show up as an error.
    bool isolated;
    // Adds --static to the query and links the reported libraries from their archives.
    bool linkStatic;
};

TEST_F(Installed, AProgramBuildsThroughPkgConfigAndApplies) {
    TempDir pcDir;
    const Captured zstdDir = runCaptured(MOLVEN_PKG_CONFIG, {"--variable=pcfiledir", "libzstd"});
    ASSERT_EQ(zstdDir.status, 0) << zstdDir.err;
    // pkg-config ends its answer with a newline, which has to go before the path is used. Copying
    // the single file keeps its neighbours in the system directory out of the isolated search.
    std::filesystem::copy_file(zstdDir.out.substr(0, zstdDir.out.find('\n')) + "/libzstd.pc", pcDir.file("libzstd.pc"));
    for (const PkgConfigCase& c : {PkgConfigCase{"dependencies only", true, false}, PkgConfigCase{"static", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> env{c.isolated ? "PKG_CONFIG_LIBDIR=" + lib("pkgconfig") + ":" + pcDir.path.string()
                                                      : "PKG_CONFIG_PATH=" + lib("pkgconfig")};
        std::vector<std::string> query{"--cflags", "--libs", "molven"};
        // With --static pkg-config also reports private dependencies, which an archive, unlike a
        // shared library, cannot pull in by itself.
        if (c.linkStatic) query.insert(query.begin(), "--static");
        const Captured flags = runCaptured(MOLVEN_PKG_CONFIG, query, ".", env);
        ASSERT_EQ(flags.status, 0) << flags.err;
        TempDir build;
        std::vector<std::string> args{"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"};
        for (const std::string& f : wordsOf(MOLVEN_CONSUMER_FLAGS)) args.push_back(f);
        // The source comes before the libraries because the linker takes from an archive only what
        // is already wanted when it gets there.
        args.insert(args.end(), {MOLVEN_SOURCE_DIR "/examples/embed.c", "-o", build.file("embed")});
        if (c.linkStatic) args.push_back("-Wl,-Bstatic");
        for (const std::string& f : wordsOf(flags.out)) args.push_back(f);
        // Both switches act on the libraries after them. Switching back lets the compiler's own
        // additions, such as the C library, link dynamically.
        if (c.linkStatic) args.push_back("-Wl,-Bdynamic");
        const Captured cc = runCaptured(MOLVEN_C_COMPILER, args, build.path.string());
        ASSERT_EQ(cc.status, 0) << cc.out << cc.err;
        if (c.linkStatic) {
            const Captured needed = runCaptured(MOLVEN_READELF, {"-d", build.file("embed")});
            // No entry for libmolven among the needed libraries proves that the archive was used;
            // the run then gets no library path.
            EXPECT_EQ(needed.out.find("libmolven"), std::string::npos) << needed.out;
            expectEmbedApplies(build.file("embed"), {});
        } else {
            // Nothing in the link records where the prefix is, so the loader has to be told.
            expectEmbedApplies(build.file("embed"), {"LD_LIBRARY_PATH=" + lib("")});
            for (const char* example : {"apply_stdin", "feed_pieces"}) {
                std::vector<std::string> streamArgs{"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"};
                for (const std::string& f : wordsOf(MOLVEN_CONSUMER_FLAGS)) streamArgs.push_back(f);
                // Same flags and order as for embed, so the stream examples must also compile as
                // strict C99 without warnings.
                streamArgs.insert(streamArgs.end(),
                                  {std::string(MOLVEN_SOURCE_DIR "/examples/") + example + ".c", "-o", build.file(example)});
                for (const std::string& f : wordsOf(flags.out)) streamArgs.push_back(f);
                const Captured built = runCaptured(MOLVEN_C_COMPILER, streamArgs, build.path.string());
                ASSERT_EQ(built.status, 0) << example << built.out << built.err;
            }
            // Both programs are run only after the loop has built them, and only in the shared
            // case.
            expectStreamExamplesApply(build.file("apply_stdin"), build.file("feed_pieces"), {"LD_LIBRARY_PATH=" + lib("")});
        }
    }
}

// A program built against the installed header and library: what the loaded
// library says of its version agrees with the header's macros, and the
// number is made of the string's three parts.
TEST_F(Installed, TheLoadedLibraryReportsTheHeadersVersion) {
    TempDir build;
    const std::string source = build.file("version.c");
    // Prints the library's string and number, then the header's number and string, in the order
    // they are read back below. A mismatch of the numbers also shows as status 3.
    writeFile(source, bytesOf("#include <stdio.h>\n#include <molven/molven.h>\n"
                              "int main(void) {\n"
                              "    printf(\"%s %u %u %s\\n\", molven_version_string(), molven_version_number(),\n"
                              "           (unsigned)MOLVEN_VERSION_NUMBER, MOLVEN_VERSION_STRING);\n"
                              "    return molven_version_number() == MOLVEN_VERSION_NUMBER ? 0 : 3;\n"
                              "}\n"));
    std::vector<std::string> args{"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"};
    for (const std::string& f : wordsOf(MOLVEN_CONSUMER_FLAGS)) args.push_back(f);
    // The paths are given by hand, so this test does not depend on the pkg-config or CMake files
    // being right.
    args.insert(args.end(), {source, "-o", build.file("version"), "-I" + (prefix_->path / MOLVEN_INSTALL_INCLUDEDIR).string(),
                             "-L" + lib(""), "-lmolven"});
    const Captured cc = runCaptured(MOLVEN_C_COMPILER, args, build.path.string());
    ASSERT_EQ(cc.status, 0) << cc.out << cc.err;
    const Captured run = runCaptured(build.file("version"), {}, build.path.string(), {"LD_LIBRARY_PATH=" + lib("")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream in(run.out);
    std::string loaded, headerString;
    unsigned loadedNumber = 0, headerNumber = 0;
    // Stops if a field is missing, since the comparisons below would otherwise work on the zeros
    // set above.
    ASSERT_TRUE(in >> loaded >> loadedNumber >> headerNumber >> headerString) << run.out;
    EXPECT_EQ(loaded, headerString);
    EXPECT_EQ(loadedNumber, headerNumber);
    unsigned major = 0, minor = 0, patch = 0;
    char dot1 = 0, dot2 = 0;
    std::istringstream parts(loaded);
    // Reading an unsigned stops at the dot, which the char then takes, so five extractions cover
    // all three parts and both separators.
    ASSERT_TRUE(parts >> major >> dot1 >> minor >> dot2 >> patch) << loaded;
    EXPECT_EQ(std::string() + dot1 + dot2, "..");
    // Two decimal digits are set aside for each lower part: parts 2, 3 and 4 give 20304.
    EXPECT_EQ(loadedNumber, major * 10000 + minor * 100 + patch);
    EXPECT_EQ(std::to_string(major), MOLVEN_VERSION_MAJOR_TEXT);
}

TEST_F(Installed, AProjectBuildsThroughFindPackageAndApplies) {
    TempDir build;
    const std::string flags = MOLVEN_CONSUMER_FLAGS;
    // Configures the examples as a project of their own, with the prefix as the place where
    // find_package looks. The consumer flags go to both compiler and linker as one string, which
    // the build splits itself, so wordsOf is not needed.
    const Captured configure = runCaptured(
        MOLVEN_CMAKE_COMMAND,
        {"-S", MOLVEN_SOURCE_DIR "/examples", "-B", build.path.string(), "-DCMAKE_PREFIX_PATH=" + prefix_->path.string(),
         "-DCMAKE_C_COMPILER=" MOLVEN_C_COMPILER, "-DCMAKE_CXX_COMPILER=" MOLVEN_CXX_COMPILER,
         "-DCMAKE_C_FLAGS=-Wall -Wextra -pedantic -Werror " + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + flags});
    // Configure and build output are both shown on failure, as the temporary directory is gone
    // afterwards.
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const Captured make = runCaptured(MOLVEN_CMAKE_COMMAND, {"--build", build.path.string()});
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    // The build finds the shared library in the prefix by itself.
    for (const char* program : {"embed", "embed_static"}) {
        SCOPED_TRACE(program);
        expectEmbedApplies(build.file(program), {});
    }
    // The empty environment means these programs too must start without LD_LIBRARY_PATH.
    expectStreamExamplesApply(build.file("apply_stdin"), build.file("feed_pieces"), {});
    // The updater, where libcurl is found (its runs are tests/http's).
    if (MOLVEN_HAVE_CURL) {
        // Started without arguments, so it only has to print its usage and exit with 2; no
        // transfer is attempted.
        const Captured usage = runCaptured(build.file("http_update"), {}, build.path.string());
        EXPECT_EQ(usage.status, 2) << usage.err;
        EXPECT_EQ(usage.err.rfind("usage: http_update URL REFERENCE NEW", 0), 0u) << usage.err;
    }
}

}  // namespace
}  // namespace molven::test
