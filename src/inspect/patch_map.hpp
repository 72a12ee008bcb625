#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/listing.hpp"

namespace molven {

// How a stretch of the new file is produced.
enum MapKind : uint8_t { kMapCopy, kMapDifference, kMapLiteral, kMapKinds };

// One stretch of a file: bytes by kind (in the reference's strip: bytes
// read, and in the last slot the moves of the window to there), and for the
// new file the reference offsets read for it (low > high when none).
struct MapBucket {
    std::array<int64_t, kMapKinds> bytes{};
    int64_t referenceLow = INT64_MAX;
    int64_t referenceHigh = -1;
};

// Enough stretches that each column of the picture spans several, however
// large the file: when it outgrows them their width doubles and neighbours
// are merged, so the memory stays fixed.
inline constexpr size_t kMapBuckets = 8192;

struct MapStrip {
    std::vector<MapBucket> buckets = std::vector<MapBucket>(kMapBuckets);
    int64_t bucketBytes = 1;
    int64_t end = 0;  // one past the highest offset mapped
};

// A patch drawn as the new file it builds, gathered in one pass over the
// instructions.
struct PatchMap {
    MapStrip output;
    MapStrip reference;
    int64_t movedBytes = 0;
    std::string patchName;
    int64_t patchSize = 0;
    bool header = false;
    std::string newName;
    std::string referenceName;
    int64_t trailerReferenceSize = -1;  // from the check trailer, when there is one
};

void mapBegin(PatchMap& m, std::string_view patchName, int64_t patchSize);
void mapHeader(PatchMap& m, const PatchHeader& h);
void mapInstruction(PatchMap& m, const InstructionRecord& r);
void mapTrailer(PatchMap& m, const Trailer* t);
// The whole picture as an SVG document, its totals from the summary of the
// same pass; `error` (empty for a patch that reads to its end) is shown under it.
void renderMap(std::string& out, const PatchMap& m, const PatchSummary& summary, std::string_view error);

}  // namespace molven
