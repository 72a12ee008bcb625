// Truncated and corrupted patches, run through the real program: it ends
// with status 0 and the right file, or with 255 and the new file untouched.
#include <gtest/gtest.h>

#include <set>

#include "fault_support.hpp"
#include "sample_patches.hpp"

namespace molven::test {
namespace {

const Bytes kOldContent = bytesOf("the new file as it was before the run\n");

struct Outcome {
    bool ok = true;
    std::string why;
};

// One run of `patch` in a directory holding the reference and an old new
// file; names are given on the command line so that a damaged header name
// cannot send the output elsewhere.
Outcome runDamaged(const TempDir& dir, const SamplePatch& sample, std::span<const uint8_t> patch) {
    writeFile(dir.file("p.mlv"), patch);
    writeFile(dir.file("new.bin"), kOldContent);
    ::unlink(dir.file("molven.tmp").c_str());
    const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, dir.path.string());
    const Bytes now = readFile(dir.file("new.bin"));
    Outcome o;
    if (!isProgramStatus(r.status)) {
        o = {false, "status " + std::to_string(r.status)};
    } else if (r.status == 0 && now != sample.result) {
        o = {false, "success with a wrong file"};
    } else if (r.status == 255 && now != kOldContent) {
        o = {false, "failure that changed the new file"};
    } else if (r.status == 255 && r.out.rfind("**** ERROR - ", 0) != 0) {
        o = {false, "failure without an error line: " + r.out};
    }
    const std::set<std::string> allowed{"p.mlv", "old.bin", "new.bin", "molven.tmp"};
    for (const auto& name : listDir(dir.path.string()))
        if (!allowed.count(name)) o = {false, "stray file " + name};
    return o;
}

void expectEveryPrefixSafe(const SamplePatch& sample, const std::vector<size_t>& lengths) {
    TempDir dir;
    writeFile(dir.file("old.bin"), sample.reference);
    int successes = 0;
    for (size_t n : lengths) {
        const Outcome o = runDamaged(dir, sample, std::span(sample.patch).first(n));
        EXPECT_TRUE(o.ok) << "prefix of " << n << " of " << sample.patch.size() << " bytes: " << o.why;
        if (o.ok && readFile(dir.file("new.bin")) == sample.result) ++successes;
    }
    // The whole patch is among the lengths and must rebuild the file.
    EXPECT_GE(successes, 1);
}

TEST(DamagedPatch, EveryPrefixOfASmallPatch) {
    const SamplePatch sample = smallSample();
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= sample.patch.size(); ++n) lengths.push_back(n);
    expectEveryPrefixSafe(sample, lengths);
}

TEST(DamagedPatch, SampledPrefixesOfAPatchLongerThanTheWindow) {
    const SamplePatch sample = largeSample();
    ASSERT_GT(sample.patch.size(), 40000u);
    std::vector<size_t> lengths;
    for (size_t n = 1; n < sample.patch.size(); n += 1361) lengths.push_back(n);
    // Around the slide limit, the window's end and the patch's end.
    for (size_t n : {23999, 24000, 24001, 31999, 32000, 32001, 36000})
        if (n < sample.patch.size()) lengths.push_back(n);
    for (size_t back = 0; back <= 5; ++back) lengths.push_back(sample.patch.size() - back);
    expectEveryPrefixSafe(sample, lengths);
}

TEST(DamagedPatch, EverySingleByteCorruptionOfASmallPatch) {
    const SamplePatch sample = smallSample();
    TempDir dir;
    writeFile(dir.file("old.bin"), sample.reference);
    Bytes patch = sample.patch;
    for (size_t at = 0; at < patch.size(); ++at) {
        const uint8_t was = patch[at];
        const std::set<uint8_t> values{static_cast<uint8_t>(was ^ 0x01), static_cast<uint8_t>(was ^ 0x80), 0x00,
                                       0xFF, 0x70};
        for (uint8_t v : values) {
            if (v == was) continue;
            patch[at] = v;
            const Outcome o = runDamaged(dir, sample, patch);
            EXPECT_TRUE(o.ok) << "byte " << at << " set to " << int(v) << ": " << o.why;
        }
        patch[at] = was;
    }
}

}  // namespace
}  // namespace molven::test
