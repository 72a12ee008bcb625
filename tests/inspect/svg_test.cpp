// molven-inspect --svg: a well-formed picture that a real renderer draws,
// few elements however many instructions, and a legend whose totals are
// those of --summary.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "inspect_support.hpp"

namespace molven::test {
namespace {

// Reads the SVG with Python's XML parser and prints the legend's totals and
// the count of drawn shapes, one "name value" a line.
constexpr const char* kReadSvg = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = '{http://www.w3.org/2000/svg}'
for t in root.iter(ns + 'text'):
    if t.get('class') == 'total':
        print(t.get('data-kind'), t.get('data-bytes'), t.get('data-count', ''))
print('shapes', sum(1 for e in root.iter() if e.tag in (ns + 'rect', ns + 'polygon')))
)";

// Some fifteen thousand instructions: copies, literals, difference runs
// and the moves that keep the window over the reference; names that XML
// and a terminal would both choke on.
Bytes busyPatch() {
    PatchBuilder p;
    p.names("new <&> \"\x1b]0;title\x07\"", "old\xff.bin");
    const Bytes literal = randomBytes(16, 3);
    const Bytes choices = {0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0};
    p.difference(1, 2);
    for (int i = 0; i < 3000; ++i) {
        p.copy(i % 7 == 0 ? 1 : 4);
        if (i % 3 == 0) p.literal(literal);
        p.run(2, choices);
        p.move(i % 7 == 0 ? 32 : 80);
    }
    p.counted(bytesOf("end"));
    return p.bytes();
}

// Output bytes by the picture's three kinds, and the moves, from --summary.
std::map<std::string, long long> summaryTotals(const std::string& text) {
    std::map<std::string, long long> kinds;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        long long count = 0, patchBytes = 0, output = 0;
        if (!(words >> name >> count >> patchBytes >> output)) continue;
        if (name == "BlockCopy") kinds["copy"] += output;
        if (name.ends_with("DifferenceRun")) kinds["difference"] += output;
        if (name == "BlockLiteral" || name == "CountedLiteral") kinds["literal"] += output;
        if (name == "MoveReference") kinds["moves"] = count;
    }
    return kinds;
}

std::map<std::string, long long> svgTotals(const TempDir& dir, const std::string& svg, long long& shapes) {
    const Captured c = runCaptured(MOLVEN_PYTHON, {"-c", kReadSvg, svg}, dir.path.string());
    EXPECT_EQ(c.status, 0) << c.err;
    std::map<std::string, long long> kinds;
    std::istringstream in(c.out);
    std::string name, bytes, count;
    while (in >> name >> bytes) {
        if (name == "shapes") shapes = std::stoll(bytes);
        else if (name == "moves" && (in >> count)) kinds[name] = std::stoll(count);
        else kinds[name] = std::stoll(bytes);
    }
    return kinds;
}

TEST(InspectSvg, WellFormedRenderedAndTheLegendAgreesWithTheSummary) {
    TempDir dir;
    writeFile(dir.file("p.mlv"), busyPatch());
    const Captured svg = runCaptured(MOLVEN_INSPECT_EXE, {"--svg", "p.mlv"}, dir.path.string());
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.err, "");
    EXPECT_EQ(svg.out.find('\x1b'), std::string::npos);
    writeFile(dir.file("map.svg"), bytesOf(svg.out));
    long long shapes = 0;
    const auto drawn = svgTotals(dir, "map.svg", shapes);
    const Captured summary = runCaptured(MOLVEN_INSPECT_EXE, {"--summary", "p.mlv"}, dir.path.string());
    ASSERT_EQ(summary.status, 0) << summary.err;
    const auto listed = summaryTotals(summary.out);
    EXPECT_EQ(drawn, listed);
    EXPECT_GT(listed.at("copy"), 0);
    EXPECT_GT(listed.at("difference"), 0);
    EXPECT_GT(listed.at("literal"), 0);
    EXPECT_GT(listed.at("moves"), 0);
    // Fifteen thousand instructions, a few thousand shapes at most.
    EXPECT_GT(shapes, 10);
    EXPECT_LE(shapes, 4000);
    const Captured png = runCaptured(MOLVEN_RSVG_CONVERT, {"-o", "map.png", "map.svg"}, dir.path.string());
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, "");
    const Bytes image = readFile(dir.file("map.png"));
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
}

// A malformed patch is drawn up to its fault, which the picture names;
// the status is the listing's.
TEST(InspectSvg, MalformedPatchIsDrawnUpToItsFault) {
    TempDir dir;
    Bytes patch = busyPatch();
    patch.resize(patch.size() / 2);
    writeFile(dir.file("p.mlv"), patch);
    const Captured svg = runCaptured(MOLVEN_INSPECT_EXE, {"--svg", "p.mlv"}, dir.path.string());
    EXPECT_EQ(svg.status, 2);
    EXPECT_NE(svg.err.find("molven-inspect: p.mlv: "), std::string::npos) << svg.err;
    writeFile(dir.file("map.svg"), bytesOf(svg.out));
    long long shapes = 0;
    svgTotals(dir, "map.svg", shapes);
    EXPECT_GT(shapes, 10);
    EXPECT_NE(svg.out.find("read only up to its fault"), std::string::npos);
    EXPECT_EQ(runCaptured(MOLVEN_RSVG_CONVERT, {"-o", "map.png", "map.svg"}, dir.path.string()).status, 0);
}

TEST(InspectSvg, GoesWithNoOtherOutputForm) {
    for (const char* other : {"--json", "--summary"}) {
        const Captured c = runCaptured(MOLVEN_INSPECT_EXE, {"--svg", other, "p.mlv"});
        EXPECT_EQ(c.status, 1) << other;
        EXPECT_NE(c.err.find("--svg"), std::string::npos) << c.err;
    }
}

}  // namespace
}  // namespace molven::test
