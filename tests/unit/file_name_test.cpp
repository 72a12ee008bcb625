// The one rule for names a patch records, and how a refused one is shown.
#include <gtest/gtest.h>

#include "patch/file_name.hpp"

namespace molven {
namespace {

TEST(FileName, FaultOfEachKindOfName) {
    struct Case {
        std::string name;
        NameFault fault;
    };
    const Case cases[] = {
        {"new.bin", NameFault::None},
        {"sub/new.bin", NameFault::None},
        {"..new/x..", NameFault::None},
        {"caf\xc3\xa9\xc2\xa0\xc2", NameFault::None},  // U+00A0 and a lone lead byte are no controls
        {"\xff\xfe", NameFault::None},
        {"", NameFault::Empty},
        {"a\tb", NameFault::Control},
        {std::string("a\0b", 3), NameFault::Control},
        {"x\x1f", NameFault::Control},
        {"\x7f", NameFault::Control},
        {"a\xc2\x80", NameFault::Control},
        {"\xc2\x9f", NameFault::Control},
        {"/etc/x\x1b", NameFault::Control},
        {"/etc/x", NameFault::Absolute},
        {"..", NameFault::Parent},
        {"a/../b", NameFault::Parent},
        {"a//..", NameFault::Parent},
        {"sub/..", NameFault::Parent},
    };
    for (const auto& c : cases) EXPECT_EQ(nameFault(c.name), c.fault) << c.name;
}

TEST(FileName, ShownWithEachControlByteEscaped) {
    EXPECT_EQ(shownName("plain/caf\xc3\xa9\\x"), "plain/caf\xc3\xa9\\x");
    EXPECT_EQ(shownName(std::string("\x1b[2J\t\0\x7f", 7)), "\\x1b[2J\\x09\\x00\\x7f");
    EXPECT_EQ(shownName("a\xc2\x9b" "b\xc2\xa0\xc2"), "a\\xc2\\x9bb\xc2\xa0\xc2");
}

}  // namespace
}  // namespace molven
