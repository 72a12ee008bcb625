/*
 * Shares one temporary install among the tests of a suite: the suite's set-up runs cmake --install
 * and keeps its status and output in static fields, each test asserts that status first, and the
 * path helpers read prefix_, so they work only between set-up and tear-down.
 */
#pragma once
// The build tree installed into a fresh prefix, once for each test suite
// that runs what it installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inspect_support.hpp"

namespace molven::test {

inline std::vector<std::string> programs() {
    return {"molven", "molven-inspect", "molven-make"};
}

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
    // An empty name gives the directory itself with a trailing slash, as the tests use it for
    // LD_LIBRARY_PATH.
    static std::string lib(const std::string& name) { return (prefix_->path / MOLVEN_INSTALL_LIBDIR / name).string(); }
    static std::string manPage(const std::string& name) {
        return (prefix_->path / MOLVEN_INSTALL_MANDIR / "man1" / (name + ".1")).string();
    }
    static inline TempDir* prefix_ = nullptr;
    static inline int status_ = -1;
    static inline std::string log_;
};

}  // namespace molven::test
