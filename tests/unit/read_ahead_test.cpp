// A compressed patch read through its second thread: the same bytes as a
// plain read, in any request sizes, across rewinds and stops; damage that
// the first pass did not see still fails the reader, after the bytes made
// before it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

#include "patch/failure.hpp"
#include "patch/file_source.hpp"
#include "patch_builder.hpp"
#include "zstd_frames.hpp"

namespace molven {
namespace {

using test::Bytes;

// Compressible but not trivially: a small alphabet at random.
Bytes content(size_t n) {
    std::mt19937 gen(static_cast<uint32_t>(n));
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>('a' + gen() % 8);
    return b;
}

Bytes frames(const Bytes& whole, size_t parts) {
    Bytes out;
    for (size_t i = 0; i < parts; ++i) {
        const size_t from = whole.size() * i / parts;
        const size_t to = whole.size() * (i + 1) / parts;
        const Bytes frame = test::zstdFrame(Bytes(whole.begin() + static_cast<ptrdiff_t>(from),
                                                  whole.begin() + static_cast<ptrdiff_t>(to)));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct PackedFile {
    test::TempDir dir;
    int fd = -1;
    std::unique_ptr<FileSource> src = std::make_unique<FileSource>();
    explicit PackedFile(const Bytes& packed, bool readAhead = true) {
        test::writeFile(dir.file("p"), packed);
        fd = ::open(dir.file("p").c_str(), O_RDWR);
        attachFile(*src, fd, MOLVEN_PATCH_UNREADABLE, "patch file p");
        src->readAhead = readAhead;
        openPatchSource(*src, true, "p");
    }
    ~PackedFile() {
        stopReadAhead(*src);
        ::close(fd);
    }
};

// Alternating small and large requests: through the buffer and past it.
Bytes readAll(FileSource& src, size_t upTo = SIZE_MAX) {
    Bytes out;
    Bytes piece(70000);
    for (size_t i = 0; out.size() < upTo; ++i) {
        const size_t want = std::min(i % 2 ? size_t{100} : piece.size(), upTo - out.size());
        const size_t got = readSource(src, std::span(piece).first(want));
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got));
        if (got < want) break;
    }
    return out;
}

struct Layout {
    size_t size;
    size_t frames;
};

TEST(ReadAhead, GivesWhatThePatchDecompressesToAcrossRewindsAndStops) {
    for (const Layout l : {Layout{0, 1}, Layout{1, 1}, Layout{65536, 1}, Layout{65537, 2}, Layout{1 << 20, 1},
                           Layout{(1 << 20) + 12345, 3}}) {
        SCOPED_TRACE(testing::Message() << l.size << " bytes in " << l.frames << " frames");
        const Bytes plain = content(l.size);
        PackedFile f(frames(plain, l.frames));
        EXPECT_EQ(f.src->packed->size, static_cast<int64_t>(l.size));
        EXPECT_EQ(readAll(*f.src), plain);
        EXPECT_TRUE(f.src->atEnd);
        // Partway, then from the start again: the thread is stopped and restarted.
        rewindSource(*f.src);
        const Bytes head = readAll(*f.src, l.size / 3);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), plain.begin()));
        stopReadAhead(*f.src);
        rewindSource(*f.src);
        EXPECT_EQ(readAll(*f.src), plain);
    }
}

TEST(ReadAhead, DamageAfterTheFirstPassFailsTheReaderWhereItLies) {
    const Bytes plain = content(3 << 20);
    Bytes packed = frames(plain, 1);
    PackedFile f(packed);
    // The file changes once it has been checked: a byte past what the
    // thread could have read ahead is spoilt.
    const off_t at = static_cast<off_t>(packed.size() * 3 / 4);
    const uint8_t spoilt = static_cast<uint8_t>(packed[static_cast<size_t>(at)] ^ 0x5a);
    ASSERT_EQ(::pwrite(f.fd, &spoilt, 1, at), 1);
    Bytes piece(1 << 16);
    Bytes got;
    molven_status status = MOLVEN_OK;
    try {
        for (size_t n = piece.size(); n == piece.size();) {
            n = readSource(*f.src, piece);
            got.insert(got.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
        }
    } catch (const Failure& e) {
        status = e.status;
    }
    EXPECT_EQ(status, MOLVEN_DAMAGED_COMPRESSED_PATCH);
    // What came before the damage came through, unchanged.
    EXPECT_GE(got.size(), size_t{1} << 20);
    EXPECT_LT(got.size(), plain.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + (1 << 20), plain.begin()));
}

// A read that stops exactly where the index frame says the patch ends
// sees nothing wrong, with the thread (whose chunks end there too) or
// without; reading on to the end, as every run does before it commits,
// finds what the frame told wrong.
TEST(ReadAhead, AnIndexFrameIsCheckedWhenThePatchIsReadToItsEnd) {
    constexpr size_t kTold = 2 << 16;
    const Bytes plain = content(kTold);
    Bytes lastFlipped = test::part(plain, kTold - 89, 90);  // from position kTold - 89 on, counted from 1
    lastFlipped[89] ^= 1;
    struct Case {
        const char* name;
        Bytes content;
        Bytes index;
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"the truth", plain, test::indexFor(plain), false},
        {"a patch longer than told", test::concat({plain, content(70000)}), test::indexFor(plain), true},
        {"other last bytes", plain, test::indexFrame(kTold, lastFlipped), true},
    };
    for (const Case& c : cases) {
        for (const bool readAhead : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (readAhead ? ", read ahead" : ", read in place"));
            PackedFile f(test::concat({frames(c.content, 1), c.index}), readAhead);
            EXPECT_TRUE(f.src->packed->indexed);
            EXPECT_EQ(f.src->packed->size, static_cast<int64_t>(kTold));
            Bytes piece(1 << 16);
            Bytes got;
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(readSource(*f.src, piece), piece.size());
                got.insert(got.end(), piece.begin(), piece.end());
            }
            EXPECT_EQ(got, test::part(c.content, 1, kTold));
            molven_status status = MOLVEN_OK;
            try {
                readPatchToEnd(*f.src);
            } catch (const Failure& e) {
                status = e.status;
            }
            EXPECT_EQ(status, c.damaged ? MOLVEN_DAMAGED_COMPRESSED_PATCH : MOLVEN_OK);
        }
    }
}

}  // namespace
}  // namespace molven
