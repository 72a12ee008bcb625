/*
 * Generates two versions of a file, has the creator make a plain and a compressed patch between
 * them, and installs the earlier version.
 */
#include "release.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace molven::test {

// The new content keeps bytes 1..120000, puts 160000 fresh ones in place of the next 20000, and
// keeps the rest: 440000 bytes from 300000.
Release::Release()
    : before(randomBytes(300000, 11)),
      after(concat({part(before, 1, 120000), randomBytes(160000, 12), part(before, 140001, 160000)})) {
    TempDir work;
    writeFile(work.file("old"), before);
    writeFile(work.file("new"), after);
    const struct {
        const char* options;
        const char* name;
    } patches[] = {{"-q", "p.mlv"}, {"-q --zstd", "pz.mlv"}};
    for (const auto& p : patches) {
        const std::string command = std::string(MOLVEN_MAKE_EXE) + " " + p.options + " " + work.file("old") + " " +
                                    work.file("new") + " " + served.file(p.name);
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
    install(before);
}

void Release::install(const Bytes& content) const {
    writeFile(app(), content);
    ::chmod(app().c_str(), kAppMode);
}

mode_t Release::appMode() const {
    struct stat st {};
    ::stat(app().c_str(), &st);
    // The mask drops the file type bits, so the result compares directly with kAppMode.
    return st.st_mode & 07777;
}

}  // namespace molven::test
