// The installed programs and library carry the hardening a distribution
// asks for; a build change that drops a flag fails here.
#include <gtest/gtest.h>

#include "installed.hpp"

namespace molven::test {
namespace {

Captured readelf(const std::string& options, const std::string& file) {
    return runCaptured(MOLVEN_READELF, {"-W", options, file});
}

TEST_F(Installed, ProgramsAndLibraryPassHardeningCheck) {
    if (!MOLVEN_HARDENED) GTEST_SKIP() << "built with -DMOLVEN_HARDEN=OFF";
    if (std::string(MOLVEN_HARDENING_CHECK).empty()) GTEST_SKIP() << "hardening-check (devscripts) is not installed";
    std::vector<std::string> files;
    for (const std::string& name : programs())
        if (name != "molven" || !MOLVEN_STATIC_PIE) files.push_back(bin(name));
    files.push_back(lib("libmolven.so"));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // No Debian 12 binary passes the control-flow check; the sanitizers
        // replace fortify's checks with their own.
        std::vector<std::string> args{"--nocfprotection"};
        if (!MOLVEN_FORTIFIED) args.push_back("--nofortify");
        args.push_back(file);
        const Captured c = runCaptured(MOLVEN_HARDENING_CHECK, args);
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        EXPECT_NE(c.out.find("Immediate binding: yes"), std::string::npos) << c.out;
    }
}

// hardening-check takes a static position-independent executable for a
// shared library and looks for its handlers among imports it has none of,
// so the applier's static form is checked field by field.
TEST_F(Installed, TheStaticApplierIsAHardenedStaticPie) {
    if (!MOLVEN_STATIC_PIE) GTEST_SKIP() << "molven is linked dynamically in this build";
    const std::string molven = bin("molven");
    const Captured header = readelf("--file-header", molven);
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_NE(header.out.find("Type:                              DYN"), std::string::npos) << header.out;

    const Captured segments = readelf("--program-headers", molven);
    ASSERT_EQ(segments.status, 0) << segments.err;
    EXPECT_EQ(segments.out.find("INTERP"), std::string::npos) << "not static:\n" << segments.out;
    EXPECT_NE(segments.out.find("GNU_RELRO"), std::string::npos) << segments.out;
    const size_t stack = segments.out.find("GNU_STACK");
    ASSERT_NE(stack, std::string::npos) << segments.out;
    const std::string stackLine = segments.out.substr(stack, segments.out.find('\n', stack) - stack);
    EXPECT_NE(stackLine.find(" RW "), std::string::npos) << stackLine;  // RWE when executable

    const Captured dynamic = readelf("--dynamic", molven);
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
    EXPECT_NE(dynamic.out.find("Flags: NOW PIE"), std::string::npos) << dynamic.out;
    EXPECT_EQ(dynamic.out.find("(NEEDED)"), std::string::npos) << dynamic.out;

    // The stack protector's handler; the C library brings its own __chk
    // variants, but these two come only from molven's fortified calls.
    const Captured symbols = readelf("--syms", molven);
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    for (const char* name : {" __stack_chk_fail\n", " __memcpy_chk\n", " __snprintf_chk\n"})
        EXPECT_NE(symbols.out.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace molven::test
