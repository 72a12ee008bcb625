#include <gtest/gtest.h>

#include <filesystem>

#include "inspect_support.hpp"

namespace molven::test {
namespace {

std::vector<std::string> programs() {
    return {"molven", "molven-inspect", "molven-make"};
}

// The build tree installed into a fresh prefix, once for all the tests here.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir;
        const Captured c = runCaptured(MOLVEN_CMAKE_COMMAND, {"--install", MOLVEN_BUILD_DIR, "--prefix", prefix_->path.string()});
        status_ = c.status;
        log_ = c.out + c.err;
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(status_, 0) << "cmake --install failed:\n" << log_; }
    static std::string bin(const std::string& name) {
        return (prefix_->path / MOLVEN_INSTALL_BINDIR / name).string();
    }
    static std::string manPage(const std::string& name) {
        return (prefix_->path / MOLVEN_INSTALL_MANDIR / "man1" / (name + ".1")).string();
    }
    static inline TempDir* prefix_ = nullptr;
    static inline int status_ = -1;
    static inline std::string log_;
};

TEST_F(Installed, EachProgramRuns) {
    TempDir work;
    const Captured molven = runCaptured(bin("molven"), {}, work.path.string());
    EXPECT_EQ(molven.status, 1);
    EXPECT_NE(molven.out.find("Syntax: molven [-options] <vyrfile> [oldfile] [newfile] [wrkfile]\n"), std::string::npos)
        << molven.out;
    const Captured inspect = runCaptured(bin("molven-inspect"), {"--help"}, work.path.string());
    EXPECT_EQ(inspect.status, 0);
    EXPECT_EQ(inspect.out.rfind("Usage: molven-inspect", 0), 0u) << inspect.out;
    const Captured make = runCaptured(bin("molven-make"), {"--help"}, work.path.string());
    EXPECT_EQ(make.status, 0) << make.err;
    EXPECT_NE(make.out.find("molven-make"), std::string::npos) << make.out;
    // Nothing but the programs goes to bin/.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(prefix_->path / MOLVEN_INSTALL_BINDIR)) {
        ++files;
        EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::owner_exec,
                  std::filesystem::perms::owner_exec)
            << e.path();
    }
    EXPECT_EQ(files, programs().size());
}

TEST_F(Installed, EachManPageRendersWithoutWarnings) {
    for (const std::string& name : programs()) {
        SCOPED_TRACE(name);
        const std::string page = manPage(name);
        ASSERT_TRUE(fileExists(page)) << page;
        const std::vector<std::string> env{"MANWIDTH=80", "LANG=C.UTF-8", "MANPAGER=cat", "PAGER=cat"};
        const Captured plain = runCaptured("/usr/bin/man", {"-l", page}, ".", env);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err, "");
        EXPECT_NE(plain.out.find("NAME\n       " + name + " - "), std::string::npos) << plain.out.substr(0, 400);
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
            EXPECT_NE(plain.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
        // groff's own warnings (-ww) as well.
        const Captured strict = runCaptured("/usr/bin/man", {"--warnings", "-l", page}, ".", env);
        EXPECT_EQ(strict.status, 0);
        EXPECT_EQ(strict.err, "");
    }
}

TEST_F(Installed, TheApplierPageDocumentsItsMessagesAndStatuses) {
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

}  // namespace
}  // namespace molven::test
