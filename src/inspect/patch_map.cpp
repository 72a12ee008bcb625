/*
 * Gathers where the bytes of a new file come from and draws that as an SVG picture. mapBegin,
 * mapHeader, mapInstruction and mapTrailer fill a PatchMap while the patch is read, and renderMap
 * then draws it without changing it. Bytes are counted in two strips of buckets, one over the new
 * file and one over the reference; a strip's buckets double in width when an offset no longer
 * fits, so its memory does not grow with the file. For drawing, the buckets are folded into a
 * limited number of columns, and neighbours that would look the same are joined into one shape.
 */
#include "inspect/patch_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace molven {

namespace {

// The picture: a band for the reference above one for the new file, joined
// where the new file's bytes were read from, and the legend below.
constexpr int kWidth = 1200;
constexpr int kHeight = 420;
constexpr double kLeft = 20;
// The width of 1200 less a margin of 20 on either side; change it together with kWidth and kLeft.
constexpr double kBand = 1160;
constexpr double kReferenceY = 100;
constexpr double kReferenceHeight = 28;
constexpr double kOutputY = 212;
constexpr double kOutputHeight = 56;
// At most this many columns per band, so that a picture of a 2 GiB file
// stays a few thousand elements.
constexpr size_t kColumns = 1000;
// These three tables are indexed by MapKind, so their order has to follow that enum: copy,
// difference, literal.
constexpr const char* kColour[kMapKinds] = {"#4e79a7", "#f28e2b", "#e15759"};
constexpr const char* kKindName[kMapKinds] = {"copy", "difference", "literal"};
constexpr const char* kKindText[kMapKinds] = {"copied from the reference (BlockCopy)",
                                              "rebuilt by difference runs (the four DifferenceRuns)",
                                              "literal, from the patch (BlockLiteral, CountedLiteral)"};
constexpr size_t kMoveSlot = kMapLiteral;  // of the reference's strip: nothing literal is read from it

// Returns kMapKinds for instructions that write no output, such as AdjustOffset or MoveReference.
// That value is one past the last slot of the per-kind arrays, so callers must test for it before
// indexing.
MapKind kindOf(uint8_t codecase) {
    switch (codecase) {
        case kBlockCopy: return kMapCopy;
        case kSingleDifferenceRun:
        case kPairDifferenceRun:
        case kQuadDifferenceRun:
        case kTripleDifferenceRun: return kMapDifference;
        case kBlockLiteral:
        case kCountedLiteral: return kMapLiteral;
        default: return kMapKinds;
    }
}

// Adds up the bytes and takes the union of the two reference ranges. A range with its low above
// its high stands for "nothing read", which is what drawRibbons tests for.
void merge(MapBucket& into, const MapBucket& b) {
    for (size_t k = 0; k < kMapKinds; ++k) into.bytes[k] += b.bytes[k];
    into.referenceLow = std::min(into.referenceLow, b.referenceLow);
    into.referenceHigh = std::max(into.referenceHigh, b.referenceHigh);
}

// Widens the stretches until offsets below `end` fit.
void cover(MapStrip& s, int64_t end) {
    // Each round folds pairs of buckets into the lower half and doubles the width. With 4 buckets
    // of 8 bytes and an `end` of 100, the strip grows from 32 to 64 to 128 bytes covered. The
    // folding relies on an even number of buckets.
    while (end > static_cast<int64_t>(s.buckets.size()) * s.bucketBytes) {
        const size_t half = s.buckets.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            // Folding in place works because bucket i is written after 2i and 2i+1 have been read,
            // and later rounds read only higher ones.
            MapBucket pair = s.buckets[2 * i];
            merge(pair, s.buckets[2 * i + 1]);
            s.buckets[i] = pair;
        }
        // The upper half has already been added to the lower one; left as it was, its bytes would
        // be counted twice.
        std::fill(s.buckets.begin() + static_cast<std::ptrdiff_t>(half), s.buckets.end(), MapBucket{});
        s.bucketBytes *= 2;
    }
    // Grows even when no widening was needed, since the drawing takes this as the length of the
    // strip.
    s.end = std::max(s.end, end);
}

// Bytes at..at+length of kind `slot`, read from the reference at `from` on
// (none when negative).
void addStretch(MapStrip& s, int64_t at, int64_t length, size_t slot, int64_t from) {
    // A negative offset would index before the first bucket, so such a stretch is dropped whole.
    if (at < 0 || length <= 0) return;
    // Must come before the loop: it may change bucketBytes, from which both the index and the
    // split are worked out.
    cover(s, at + length);
    while (length > 0) {
        const int64_t i = at / s.bucketBytes;
        // Cuts the stretch at bucket borders. With 8-byte buckets, 10 bytes at offset 6 become 2
        // bytes in bucket 0 and 8 in bucket 1.
        const int64_t n = std::min(length, (i + 1) * s.bucketBytes - at);
        MapBucket& b = s.buckets[static_cast<size_t>(i)];
        b.bytes[slot] += n;
        if (from >= 0) {
            b.referenceLow = std::min(b.referenceLow, from);
            // The high end is exclusive, one past the last byte read.
            b.referenceHigh = std::max(b.referenceHigh, from + n);
            from += n;
        }
        at += n;
        length -= n;
    }
}

// Text from a patch (already escaped to printable UTF-8) made safe for XML.
std::string xmlText(std::string_view s) {
    std::string out;
    for (char c : s) {
        // Replacement works on one input character at a time, so the & of an entity just added is
        // not escaped again.
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string grouped(int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

// A band's columns: each takes an equal share of the stretches that cover
// `size` bytes, and starts at the offset of its first one.
struct Column {
    MapBucket sum;
    // The column covers from up to but not including to, and to equals the next column's from, so
    // the drawn columns leave no gaps.
    int64_t from = 0;
    int64_t to = 0;
};

std::vector<Column> columnsOf(const MapStrip& s, int64_t size) {
    // Rounded up so that a partly filled last bucket counts, and limited to the buckets that
    // exist.
    const int64_t used = std::min<int64_t>((size + s.bucketBytes - 1) / s.bucketBytes, static_cast<int64_t>(s.buckets.size()));
    const auto n = static_cast<int64_t>(std::min<int64_t>(used, kColumns));
    std::vector<Column> columns(static_cast<size_t>(n));
    for (int64_t c = 0; c < n; ++c) {
        // The first bucket of column c is c * used / n rounded up, which matches the rounded-down
        // i * n / used below. With 2500 buckets in 1000 columns, column 0 takes buckets 0 to 2 and
        // column 1 takes 3 and 4. Both roundings must change together, or a column's offsets no
        // longer fit its sums. The cap at `size` trims the last bucket.
        columns[static_cast<size_t>(c)].from = std::min(size, (c * used + n - 1) / n * s.bucketBytes);
        columns[static_cast<size_t>(c)].to = std::min(size, ((c + 1) * used + n - 1) / n * s.bucketBytes);
    }
    for (int64_t i = 0; i < used; ++i) merge(columns[static_cast<size_t>(i * n / used)].sum, s.buckets[static_cast<size_t>(i)]);
    return columns;
}

// Maps offset 0 to x = 20 and `size` to x = 1180; offset 500 of 2000 lands at 310. The size must
// not be zero, which is why the drawing functions return early on an empty file.
double xAt(int64_t offset, int64_t size) { return kLeft + kBand * static_cast<double>(offset) / static_cast<double>(size); }

// Runs of columns with the same share of each kind become one rectangle a kind.
void drawOutput(std::string& out, const PatchMap& m) {
    const int64_t size = m.output.end;
    if (size <= 0) return;
    const std::vector<Column> columns = columnsOf(m.output, size);
    out += "<g id=\"new-file\">\n";
    auto shares = [](const Column& c) {
        std::array<int, kMapKinds> q{};
        int64_t all = 0;
        for (int64_t b : c.sum.bytes) all += b;
        // Shares are whole half pixels, 112 for the full height of 56. A column with 3/4 copied
        // and 1/4 difference bytes gives 84 and 28, drawn 42 and 14 pixels high. Comparing these
        // rounded numbers lets columns with tiny differences join. A column without bytes gives
        // zeros and draws nothing.
        for (size_t k = 0; k < kMapKinds; ++k)
            q[k] = all ? static_cast<int>(std::lround(2 * kOutputHeight * static_cast<double>(c.sum.bytes[k]) / static_cast<double>(all))) : 0;
        return q;
    };
    for (size_t c = 0; c < columns.size();) {
        const std::array<int, kMapKinds> q = shares(columns[c]);
        // Starts one past c, so each round moves on by at least one column and the loop ends.
        size_t e = c + 1;
        while (e < columns.size() && shares(columns[e]) == q) ++e;
        const double x0 = xAt(columns[c].from, size);
        const double x1 = xAt(columns[e - 1].to, size);
        double y = kOutputY;
        for (size_t k = 0; k < kMapKinds; ++k) {
            if (q[k] == 0) continue;
            appendf(out, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\"/>\n", x0, y, x1 - x0,
                    q[k] / 2.0, kColour[k]);
            y += q[k] / 2.0;
        }
        c = e;
    }
    out += "</g>\n";
}

// The length the reference band is drawn to. A trailer size that is negative, which renderMap
// treats as not known, loses to the furthest offset noted.
int64_t referenceSize(const PatchMap& m) { return std::max(m.trailerReferenceSize, m.reference.end); }

// Shaded by how much of each column is read; a tick where the window moves to.
void drawReference(std::string& out, const PatchMap& m) {
    // The grey background is drawn before the size check, so the band shows even when nothing of
    // the reference is known.
    const int64_t size = referenceSize(m);
    appendf(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#e6e6e6\"/>\n", kLeft, kReferenceY,
            kBand, kReferenceHeight);
    if (size <= 0) return;
    const std::vector<Column> columns = columnsOf(m.reference, size);
    auto level = [](const Column& c) {
        // The literal slot is left out because in this strip it holds the move marks, not bytes
        // read.
        const int64_t read = c.sum.bytes[kMapCopy] + c.sum.bytes[kMapDifference];
        const int64_t span = std::max<int64_t>(1, c.to - c.from);
        // Tenths of the column read, rounded up so that even one byte shows: 500 of 4000 bytes
        // give 1.25, so level 2 and an opacity of 0.2. The same bytes may be read more than once,
        // which can exceed the span, hence the upper limit of 10.
        return read == 0 ? 0 : std::clamp(static_cast<int>(std::ceil(10.0 * static_cast<double>(read) / static_cast<double>(span))), 1, 10);
    };
    out += "<g id=\"reference\">\n";
    for (size_t c = 0; c < columns.size();) {
        const int l = level(columns[c]);
        size_t e = c + 1;
        while (e < columns.size() && level(columns[e]) == l) ++e;
        if (l > 0) {
            const double x0 = xAt(columns[c].from, size);
            appendf(out, "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"#59708b\" fill-opacity=\"%.1f\"/>\n",
                    x0, kReferenceY, xAt(columns[e - 1].to, size) - x0, kReferenceHeight, l / 10.0);
        }
        c = e;
    }
    std::string ticks;
    // One tick per column, however many moves land in it. It starts 11 above the band and is 8
    // long, so it stops 3 short of it.
    for (const Column& c : columns)
        if (c.sum.bytes[kMoveSlot] > 0) appendf(ticks, "M%.2f %.0fv8", xAt(c.from, size), kReferenceY - 11);
    if (!ticks.empty()) out += "<path id=\"moves\" d=\"" + ticks + "\" stroke=\"#444\" stroke-width=\"0.8\" fill=\"none\"/>\n";
    out += "</g>\n";
}

// From the reference's bytes each run of the new file reads to that run:
// neighbouring columns that read on from where the last left off share one,
// up to a width that still shows where the two files shift against each
// other.
constexpr size_t kRibbonColumns = 20;

void drawRibbons(std::string& out, const PatchMap& m) {
    const int64_t size = m.output.end;
    const int64_t refSize = referenceSize(m);
    if (size <= 0 || refSize <= 0) return;
    const std::vector<Column> columns = columnsOf(m.output, size);
    // One column's worth of the reference, at least 1 byte: 5000 bytes for a reference of
    // 5,000,000.
    const int64_t slack = std::max<int64_t>(1, refSize / static_cast<int64_t>(kColumns));
    out += "<g id=\"reads\" fill=\"#4e79a7\" fill-opacity=\"0.16\" stroke=\"#4e79a7\" stroke-opacity=\"0.4\" stroke-width=\"0.5\">\n";
    // The corners go low, high, to, from, round the outline; swapping the last two would make the
    // sides cross.
    auto emit = [&](int64_t from, int64_t to, int64_t low, int64_t high) {
        appendf(out, "<polygon points=\"%.2f,%.0f %.2f,%.0f %.2f,%.0f %.2f,%.0f\"/>\n", xAt(low, refSize),
                kReferenceY + kReferenceHeight, xAt(high, refSize), kReferenceY + kReferenceHeight, xAt(to, size), kOutputY,
                xAt(from, size), kOutputY);
    };
    bool open = false;
    size_t width = 0;
    int64_t from = 0, to = 0, low = 0, high = 0;
    for (const Column& c : columns) {
        // A column without reference reads, such as one made of literals alone, has its low above
        // its high. It ends the open ribbon and starts none.
        const bool reads = c.sum.referenceLow <= c.sum.referenceHigh;
        // Tests where this column's reads begin against the whole range of the ribbon so far,
        // widened by the slack on both sides. A jump further away starts a new ribbon, as does
        // reaching the column limit.
        if (open && reads && width < kRibbonColumns && c.sum.referenceLow >= low - slack && c.sum.referenceLow <= high + slack) {
            ++width;
            to = c.to;
            low = std::min(low, c.sum.referenceLow);
            high = std::max(high, c.sum.referenceHigh);
            continue;
        }
        if (open) emit(from, to, low, high);
        open = reads;
        width = 1;
        from = c.from, to = c.to, low = c.sum.referenceLow, high = c.sum.referenceHigh;
    }
    // The loop emits a ribbon when the next one begins, so the last one is still pending here.
    if (open) emit(from, to, low, high);
    out += "</g>\n";
}

// New file bytes by kind.
std::array<int64_t, kMapKinds> totalsOf(const PatchSummary& s) {
    // Works from the summary's exact totals per codecase, not from the map's buckets.
    std::array<int64_t, kMapKinds> totals{};
    for (size_t c = 0; c < s.kinds.size(); ++c) {
        const MapKind kind = kindOf(static_cast<uint8_t>(c));
        if (kind != kMapKinds) totals[kind] += s.kinds[c].outputBytes;
    }
    return totals;
}

// `y` is the baseline of the first row. It is passed by value and moves down 22 for each row; the
// colour squares sit 12 above it.
void drawLegend(std::string& out, const PatchMap& m, const PatchSummary& s, double y) {
    const std::array<int64_t, kMapKinds> totals = totalsOf(s);
    const int64_t moves = s.kinds[kMoveReference].count;
    int64_t all = 0;
    for (int64_t b : totals) all += b;
    out += "<g id=\"legend\">\n";
    for (size_t k = 0; k < kMapKinds; ++k, y += 22) {
        // With no output at all the shares are shown as 0 instead of dividing by zero.
        const double share = all ? 100.0 * static_cast<double>(totals[k]) / static_cast<double>(all) : 0.0;
        appendf(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"14\" height=\"14\" fill=\"%s\"/>\n", kLeft, y - 12, kColour[k]);
        appendf(out, "<text x=\"%.0f\" y=\"%.0f\" class=\"total\" data-kind=\"%s\" data-bytes=\"%lld\">%s bytes %s (%.1f %%)</text>\n",
                kLeft + 22, y, kKindName[k], static_cast<long long>(totals[k]), grouped(totals[k]).c_str(), kKindText[k], share);
    }
    appendf(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"14\" height=\"14\" fill=\"#59708b\" fill-opacity=\"0.6\"/>\n", kLeft, y - 12);
    appendf(out, "<text x=\"%.0f\" y=\"%.0f\">reference bytes read (darker: more of them)</text>\n", kLeft + 22, y);
    y += 22;
    appendf(out, "<path d=\"M%.0f %.0fv8\" stroke=\"#444\"/>\n", kLeft + 7, y - 9);
    appendf(out, "<text x=\"%.0f\" y=\"%.0f\" class=\"total\" data-kind=\"moves\" data-count=\"%lld\" data-bytes=\"%lld\">%s reference moves (MoveReference), %s bytes in all</text>\n",
            kLeft + 22, y, static_cast<long long>(moves), static_cast<long long>(m.movedBytes), grouped(moves).c_str(),
            grouped(m.movedBytes).c_str());
    out += "</g>\n";
}

}  // namespace

void mapBegin(PatchMap& m, std::string_view patchName, int64_t patchSize) {
    m.patchName = patchName;
    m.patchSize = patchSize;
}

void mapHeader(PatchMap& m, const PatchHeader& h) {
    // Tells a header with an empty name from no header at all, for which renderMap prints "?".
    m.header = true;
    m.newName = h.newname;
    m.referenceName = h.refname;
}

// Feeds both strips: a BlockCopy of 100 bytes to output offset 500 from reference offset 2000 adds
// 100 to the output strip at 500, with the source range 2000 to 2100, and 100 to the reference
// strip at 2000. Literals touch the output strip alone.
void mapInstruction(PatchMap& m, const InstructionRecord& r) {
    const MapKind kind = kindOf(r.in.codecase);
    if (kind != kMapKinds && r.outputBytes > 0) {
        const bool read = kind != kMapLiteral;
        addStretch(m.output, r.output, r.outputBytes, kind, read ? r.reference : -1);
        if (read) addStretch(m.reference, r.reference, r.outputBytes, kind, -1);
    }
    if (r.in.codecase == kMoveReference) {
        m.movedBytes += r.value;
        // One byte in the move slot marks the window's new position. drawReference asks just
        // whether the slot is above zero, and the mark also extends the reference strip to that
        // position.
        addStretch(m.reference, r.moved, 1, kMoveSlot, -1);
    }
}

void mapTrailer(PatchMap& m, const Trailer* t) {
    if (!t) return;
    m.trailerReferenceSize = t->referenceSize;
    // Stretches the strip over the whole reference even if the instructions read only its
    // beginning, so that columnsOf has buckets for the full length drawn.
    cover(m.reference, t->referenceSize);
}

// Call this once gathering is done, with the summary of the same patch: the bands come from the
// map, the legend's byte totals from the summary.
void renderMap(std::string& out, const PatchMap& m, const PatchSummary& summary, std::string_view error) {
    const int64_t refSize = referenceSize(m);
    appendf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
            "font-family=\"DejaVu Sans, sans-serif\" font-size=\"13\">\n",
            kWidth, kHeight, kWidth, kHeight);
    const std::string patch = xmlText(quotedText(m.patchName));
    out += "<title>molven patch " + patch + "</title>\n";
    appendf(out, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", kWidth, kHeight);
    appendf(out, "<text x=\"%.0f\" y=\"26\" font-size=\"17\" font-weight=\"bold\">Patch %s: %s bytes, %s instructions</text>\n",
            kLeft, patch.c_str(), grouped(m.patchSize).c_str(), grouped(summary.instructions).c_str());
    const std::string refName = m.header ? xmlText(quotedText(m.referenceName)) : "?";
    const std::string newName = m.header ? xmlText(quotedText(m.newName)) : "?";
    appendf(out, "<text x=\"%.0f\" y=\"%.0f\">Reference %s, %s bytes%s: shaded where it is read; above it, a tick where its window moves to</text>\n",
            kLeft, kReferenceY - 20, refName.c_str(), grouped(refSize).c_str(),
            m.trailerReferenceSize >= 0 ? "" : " (as far as it is read)");
    // SVG paints in document order, so later shapes lie over earlier ones where they meet.
    drawReference(out, m);
    drawRibbons(out, m);
    drawOutput(out, m);
    appendf(out, "<text x=\"%.0f\" y=\"%.0f\">New file %s, %s bytes, by how each stretch is made</text>\n", kLeft,
            kOutputY + kOutputHeight + 18, newName.c_str(), grouped(m.output.end).c_str());
    drawLegend(out, m, summary, kOutputY + kOutputHeight + 52);
    if (!error.empty())
        appendf(out, "<text x=\"%.0f\" y=\"%d\" fill=\"#b00000\">The patch is read only up to its fault: %s</text>\n", kLeft,
                kHeight - 12, xmlText(quotedText(error)).c_str());
    out += "</svg>\n";
}

}  // namespace molven
