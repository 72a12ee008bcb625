// molven_read_header: what a patch's first bytes say, and MOLVEN_RAN_OUT
// until they hold the whole header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "molven/molven.h"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::PatchBuilder;

TEST(CApiHeader, ReadsEachFormatAndWaitsForTheWholeHeader) {
    const Bytes ref = test::randomBytes(100, 1);
    const std::string longName(255, 'n');
    const struct {
        const char* what;
        Bytes patch;
        unsigned flags;
        int extended;
        std::string newName;
        std::string refName;
        unsigned long stamp;
    } cases[] = {
        {"extended", PatchBuilder().names("new.txt", "old.txt").stamp(1234567890).copy(1).bytes(), 0, 1, "new.txt",
         "old.txt", 1234567890},
        {"original", PatchBuilder().original().names("a", "").copy(1).bytes(), MOLVEN_ORIGINAL_FORMAT, 0, "a", "", 0},
        {"longest names", PatchBuilder().names(longName, longName).stamp(7).bytes(), 0, 1, longName, longName, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t size = (c.extended ? 2 + 4 : 0) + 3 + c.newName.size() + 3 + c.refName.size();
        molven_header h;
        std::memset(&h, 0x55, sizeof h);
        ASSERT_EQ(molven_read_header(c.patch.data(), c.patch.size(), c.flags, &h), MOLVEN_OK);
        EXPECT_EQ(h.extended, c.extended);
        EXPECT_EQ(std::string(h.new_name), c.newName);
        EXPECT_EQ(std::string(h.reference_name), c.refName);
        EXPECT_EQ(h.timestamp, c.stamp);
        EXPECT_EQ(h.header_size, size);
        // Exactly the header is enough; any shorter prefix is not.
        EXPECT_EQ(molven_read_header(c.patch.data(), size, c.flags, &h), MOLVEN_OK);
        for (size_t n = 0; n < size; ++n)
            ASSERT_EQ(molven_read_header(c.patch.data(), n, c.flags, &h), MOLVEN_RAN_OUT) << n;
    }
}

TEST(CApiHeader, AWrongMagicIsKnownFromTheFirstBytes) {
    const Bytes original = PatchBuilder().original().names("abc", "def").bytes();
    molven_header h;
    EXPECT_EQ(molven_read_header(original.data(), original.size(), 0, &h), MOLVEN_UNKNOWN_FORMAT);
    EXPECT_EQ(molven_read_header(original.data(), 1, 0, &h), MOLVEN_UNKNOWN_FORMAT);
    const unsigned char l = 0x6C;
    EXPECT_EQ(molven_read_header(&l, 1, 0, &h), MOLVEN_RAN_OUT);
}

}  // namespace
}  // namespace molven
