// The literal history as the encoder drives it: the pending literal noted
// as the scan goes, cut back where a match takes its bytes, and a lookup
// that must not trust what was cut; its spans stay bounded however many
// literals the new file has.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "make/literal_history.hpp"

namespace molven::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Random scans: literals noted a step at a time from the pending start,
// matches that cut them back, compared byte by byte with a plain model.
TEST(LiteralHistory, NotesWhatTheScanLeftLiteralAndNothingAMatchTook) {
    struct Case {
        uint32_t seed;
        int maxStep;    // bytes scanned between notes
        int cutChance;  // in 100, that a match takes part of the pending literal
    };
    const Case cases[] = {{1, 4, 30}, {2, 40, 10}, {3, 1, 50}, {4, 300, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        const Bytes neu = randomBytes(200000, c.seed);
        const int64_t n = static_cast<int64_t>(neu.size());
        std::mt19937 rng(c.seed);
        LiteralHistory h;
        startLiteralHistory(h);
        std::vector<bool> model(neu.size(), false);
        int64_t litStart = 0;
        int64_t o = 0;
        while (o < n) {
            o = std::min(n, o + 1 + static_cast<int64_t>(rng() % c.maxStep));
            noteLiterals(h, neu, litStart, o);
            for (int64_t p = litStart; p < o; ++p) model[p] = true;
            if (static_cast<int>(rng() % 100) < c.cutChance) {
                const int64_t cut = litStart + static_cast<int64_t>(rng() % (o - litStart + 1));
                unnoteLiterals(h, cut);
                for (int64_t p = cut; p < o; ++p) model[p] = false;
                // The match runs on, then a new literal starts.
                litStart = o = std::min(n, o + static_cast<int64_t>(rng() % 64));
            }
        }
        int64_t wrong = 0;
        for (int64_t p = 0; p < n; ++p) {
            int64_t end = p;
            while (end < n && model[end]) ++end;
            wrong += notedUntil(h, p) != end;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A unit repeating literal bytes echoes them only where all of both its
// words' bytes were written as literal, and not too far back.
TEST(LiteralHistory, EchoesOnlyWordsWrittenAsLiteral) {
    struct Case {
        const char* what;
        int64_t cut;      // bytes un-noted from here (-1: none)
        int64_t written;  // the literal written before here
        int64_t at;       // where the repeat of the literal's first 16 bytes is
        bool echoes;
    };
    constexpr int64_t kLit = 1000;
    constexpr int64_t kFar = int64_t{3} << 20;
    const Case cases[] = {
        {"written", -1, kLit, 4000, true},
        {"still pending", -1, 0, 4000, false},
        {"a match took its second word", 12, kLit, 4000, false},
        {"a match took the bytes after it", 16, kLit, 4000, true},
        {"too far back", -1, kLit, kFar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes neu = randomBytes(size_t(kFar + 64), 7);
        std::copy(neu.begin(), neu.begin() + 16, neu.begin() + c.at);
        LiteralHistory h;
        startLiteralHistory(h);
        noteLiterals(h, neu, 0, kLit);
        if (c.cut >= 0) unnoteLiterals(h, c.cut);
        EXPECT_EQ(echoesLiteral(h, neu, c.at, c.written), c.echoes);
        // Bytes that do not repeat anything never echo.
        EXPECT_FALSE(echoesLiteral(h, neu, c.at + 32, c.written));
    }
}

// One literal byte between copies all along a large new file: the spans
// kept stay within their bound, the latest still known.
TEST(LiteralHistory, KeepsBoundedSpansForManyLiterals) {
    struct Case {
        int64_t gap;  // copied bytes between literal bytes
        int64_t count;
    };
    const Case cases[] = {{16, 300000}, {1, 1000000}, {5000, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap);
        const Bytes neu((c.gap + 1) * c.count + 16, 0x55);
        LiteralHistory h;
        startLiteralHistory(h);
        size_t most = 0;
        for (int64_t i = 0; i < c.count; ++i) {
            const int64_t p = i * (c.gap + 1);
            noteLiterals(h, neu, p, p + 1);
            most = std::max(most, h.spans.size());
        }
        EXPECT_LE(most, kMaxLiteralSpans);
        EXPECT_LE(h.count, kMaxLiteralSpans);
        const int64_t last = (c.count - 1) * (c.gap + 1);
        EXPECT_EQ(notedUntil(h, last), last + 1);
        EXPECT_EQ(notedUntil(h, last - 1), last - 1);
    }
}

}  // namespace
}  // namespace molven::test
