// The progress indicator against its definition: the position in the patch
// times 100 over the patch's size, truncated, at every position of patches
// of awkward sizes, in order and out of order.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "cli/progress.hpp"
#include "patch/window.hpp"

namespace molven {
namespace {

std::string expectedText(int64_t position, int64_t size) {
    const int64_t percent = size > 0 ? position * 100 / size : 0;
    std::string digits = std::to_string(percent);
    return std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + "%\b\b\b\b";
}

TEST(Progress, EveryPositionShowsItsTruncatedPercentage) {
    auto window = std::make_unique<InputWindow>();
    std::mt19937 gen(8);
    for (const int64_t size : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{99}, int64_t{100}, int64_t{101},
                               int64_t{199}, int64_t{12345}, int64_t{100003}}) {
        std::string shown;
        Console console = openConsole(-1, &shown);
        const Progress progress{&console, false};
        window->filesize = size;
        std::vector<int64_t> positions;
        for (int64_t x = 0; x <= size + 2; ++x) positions.push_back(x);       // in order, and past the end
        for (int i = 0; i < 2000; ++i) positions.push_back(static_cast<int64_t>(gen() % (size + 3)));  // any order
        std::string expected;
        for (const int64_t x : positions) {
            // A slide moves the cursor back and the consumed bytes on: same position.
            window->consumed = (x / 3) * 3;
            window->cursor = x - window->consumed + 1;
            showProgress(progress, patchProgress(*window));
            expected += expectedText(x, size);
        }
        consoleFlush(console);
        ASSERT_EQ(shown, expected) << "size " << size;
    }
}

// A compressed patch that does not record its size has no share to show.
TEST(Progress, AnUnknownSizeShowsNothing) {
    auto window = std::make_unique<InputWindow>();
    FileSource source;
    source.sizeKnown = false;
    window->file = &source;
    window->filesize = 1000;
    window->cursor = 501;
    EXPECT_EQ(patchProgress(*window).size, -1);
    std::string shown;
    Console console = openConsole(-1, &shown);
    showProgress(Progress{&console, false}, patchProgress(*window));
    source.sizeKnown = true;
    EXPECT_EQ(patchProgress(*window).position, 500);
    consoleFlush(console);
    EXPECT_EQ(shown, "");
}

}  // namespace
}  // namespace molven
