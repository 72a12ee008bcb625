// The quick start on a fresh machine: the programs configure and build
// without GoogleTest, the tests are left out or name what they need when it
// is missing, warnings are errors only where asked for, one patch
// extension, and the benchmark says at once when it has no corpus.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "patch_builder.hpp"

namespace molven::test {
namespace {

const std::string kSource = MOLVEN_SOURCE_DIR;

std::string textOf(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ExeResult shell(const std::string& command, const std::string& dir) {
    return runExe("/bin/sh", {"-c", command + " 2>&1"}, dir);
}

// GoogleTest made invisible to find_package, as on a machine without it.
const char* kNoGTest = " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON";

// A packager's plain configure leaves the tests out with one line saying why
// and how to have them; asking for them stops and names the packages.
struct WithoutGoogleTest {
    const char* flags;
    bool configures;
    const char* says;
};

TEST(FreshMachine, TestsWithoutGoogleTest) {
    const WithoutGoogleTest cases[] = {
        {"", true, "-- Tests left out: they need GoogleTest (libgtest-dev libgmock-dev); install them ("},
        {" -DMOLVEN_BUILD_TESTS=AUTO", true, "-DMOLVEN_BUILD_TESTS=ON, or run scripts/test.sh\n"},
        {" -DMOLVEN_BUILD_TESTS=ON", false, "-DMOLVEN_BUILD_TESTS=OFF"},
    };
    for (const WithoutGoogleTest& c : cases) {
        SCOPED_TRACE(c.flags);
        TempDir dir;
        const auto r = shell("cmake -S '" + kSource + "' -B build" + c.flags + kNoGTest, dir.path.string());
        EXPECT_EQ(r.status == 0, c.configures) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("libgtest-dev libgmock-dev"), std::string::npos) << r.out;
        if (c.configures) {
            EXPECT_EQ(r.out.find("Tests left out"), r.out.rfind("Tests left out")) << r.out;
            const std::string targets = textOf(dir.file("build/Makefile"));
            EXPECT_NE(targets.find("molven-inspect"), std::string::npos);
            EXPECT_EQ(targets.find("molven_unit_tests"), std::string::npos);
        }
    }
}

TEST(FreshMachine, ProgramsConfigureWithoutGoogleTestAndWithoutWerror) {
    TempDir dir;
    const auto r =
        shell("cmake -S '" + kSource + "' -B build -DMOLVEN_BUILD_TESTS=OFF" + kNoGTest, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string cache = textOf(dir.file("build/CMakeCache.txt"));
    EXPECT_NE(cache.find("MOLVEN_WERROR:BOOL=OFF"), std::string::npos);
    EXPECT_EQ(textOf(dir.file("build/CMakeFiles/molven_core.dir/flags.make")).find("-Werror"), std::string::npos);
}

TEST(FreshMachine, PresetsTreatWarningsAsErrors) {
    const std::string presets = textOf(kSource + "/CMakePresets.json");
    size_t configure = 0, werror = 0;
    for (size_t at = 0; (at = presets.find("\"binaryDir\"", at)) != std::string::npos; ++at) ++configure;
    for (size_t at = 0; (at = presets.find("\"MOLVEN_WERROR\": \"ON\"", at)) != std::string::npos; ++at) ++werror;
    EXPECT_GT(configure, 0u);
    EXPECT_EQ(werror, configure);
}

TEST(FreshMachine, DemoBuildsWithoutTheTests) {
    const std::string demo = textOf(kSource + "/examples/demo.sh");
    EXPECT_NE(demo.find("-DMOLVEN_BUILD_TESTS=OFF"), std::string::npos);
    EXPECT_EQ(demo.find("--preset"), std::string::npos);  // the presets build the tests
}

TEST(FreshMachine, OnePatchExtensionEverywhere) {
    for (const char* file : {"README.md", "man/molven.1", "man/molven-make.1", "man/molven-inspect.1", "examples/demo.sh"}) {
        SCOPED_TRACE(file);
        const std::string text = textOf(kSource + "/" + file);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(".mvp"), std::string::npos);
    }
    EXPECT_NE(textOf(kSource + "/man/molven.1").find(".mlv"), std::string::npos);
}

TEST(FreshMachine, BenchmarkWithoutACorpusSaysSoAtOnce) {
    TempDir dir;
    const auto r = shell("'" + kSource + "/bench/run_bench.sh' --build '" + dir.file("b") + "' '" + dir.file("nocorpus") + "'",
                         dir.path.string());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("no corpus folder " + dir.file("nocorpus")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--smoke"), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(dir.file("b")));  // nothing built first
}

}  // namespace
}  // namespace molven::test
