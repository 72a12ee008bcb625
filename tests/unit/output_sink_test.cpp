// The output sink on a real work file: batches of 1001 as an error leaves
// them, bulk and byte-wise emits alike, creation of the work file, and the
// reference Sumcheck.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "file/work_file.hpp"
#include "engine/output_sink.hpp"
#include "cli/failure_line.hpp"
#include "patch/window.hpp"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;

// The bytes that 1001-byte batch writes have put on disk after n emits and,
// when `failing`, one more emit of an out-of-range value.
size_t batchesWritten(size_t n, bool failing) {
    // With n 0, n - 1 would wrap round to the largest size_t and the division below would give a
    // huge count.
    if (n == 0) return 0;
    const size_t completed = (n - 1) / 1001 * 1001;  // a batch is written by the emit after it
    // For n above 0 this runs from 1 to 1001 and is never 0: 1001 gives completed 0 and pending
    // 1001, 1002 gives 1001 and 1.
    const size_t pending = n - completed;
    // The failing emit still writes a full waiting batch before its value is refused, so 1001
    // bytes and then 256 leave 1001 on disk, while 1000 and then 256 leave none.
    return failing && pending == 1001 ? n : completed;
}

// Tests call createWorkFile again and again on the same wf, sink and path, so each call has to
// start the counts and the sum afresh.
struct SinkFixture : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<OutputSink> sink = std::make_unique<OutputSink>();
    WorkFile wf;
    std::string work = dir.file("molven.tmp");
};

// How the bytes reach the sink.
enum class Feed { Single, Bulk, Mixed };

// Cuts data into pieces until it is used up; empty data makes no call at all. Single goes byte by
// byte through emit, Bulk hands over everything in one emitBytes, and Mixed switches between the
// two by the size of the piece.
void feed(OutputSink& s, const Bytes& data, Feed how) {
    size_t at = 0;
    size_t step = 1;
    while (at < data.size()) {
        size_t n = 1;
        if (how == Feed::Bulk) n = data.size() - at;
        // The step runs 8, 57, 400, 753 and so on, staying within 1 to 2048, so pieces shorter and
        // longer than a batch cross the 1001 boundary at shifting places.
        if (how == Feed::Mixed) n = (step = step * 7 % 2048 + 1);
        // The last piece is cut to what is left, or emitBytes would be given a span past the end
        // of data.
        n = std::min(n, data.size() - at);
        // A Bulk feed of one byte still goes through emitBytes, so a span of length 1 is covered
        // too.
        if (n == 1 && how != Feed::Bulk)
            emit(s, data[at]);
        else
            emitBytes(s, {data.data() + at, n});
        at += n;
    }
}

TEST_F(SinkFixture, AnErrorLeavesExactlyTheCompletedBatches) {
    // 1001, 2002 and 300300 (300 batches) end on a full batch that is still waiting, the one case
    // where the failing emit changes what is on disk; 1002 and 2003 end one byte later.
    const size_t sizes[] = {0, 1, 1000, 1001, 1002, 2002, 2003, 131071, 131072, 131073, 132073, 300300, 400000};
    for (Feed how : {Feed::Single, Feed::Bulk, Feed::Mixed}) {
        for (size_t n : sizes) {
            for (bool failing : {false, true}) {
                SCOPED_TRACE("n " + std::to_string(n) + " feed " + std::to_string(int(how)) + (failing ? " then 256" : ""));
                const Bytes data = test::randomBytes(n, static_cast<uint32_t>(n));
                createWorkFile(wf, *sink, work);
                feed(*sink, data, how);
                if (n > 0) {
                    // A full batch counts as pending until the next emit, so 2002 expects 1001
                    // here, not 0. The formula does not hold for n 0, where n - 1 wraps.
                    EXPECT_EQ(sink->pending, static_cast<int32_t>(n - (n - 1) / 1001 * 1001));
                }
                if (failing) {
                    try {
                        emit(*sink, 256);
                        ADD_FAILURE() << "256 was accepted";
                    } catch (const Failure& e) {
                        EXPECT_EQ(e.message, "Data format error - Octetvalue out of range (bug): 256");
                        // A refused value keeps the work file, unlike a wrong output Sumcheck,
                        // whose status gives Delete.
                        EXPECT_EQ(workFate(e.status), WorkFate::Keep);
                    }
                }
                // With false the file stays on disk, and the waiting bytes must be dropped rather
                // than written, since the size check below counts only finished batches.
                abandonWorkFile(wf, *sink, false);
                const Bytes onDisk = test::readFile(work);
                const size_t expect = batchesWritten(n, failing);
                // A mismatch must end the test here: std::equal below walks the length of onDisk
                // and would run past the end of data if the file were longer.
                ASSERT_EQ(onDisk.size(), expect);
                EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), data.begin()));
            }
        }
    }
}

TEST_F(SinkFixture, FlushWritesTheRestAndSumchecksAgree) {
    for (size_t n : {0u, 1u, 1001u, 1002u, 2003u, 131072u, 250000u}) {
        const Bytes data = test::randomBytes(n, static_cast<uint32_t>(n) + 9);
        Bytes files[3];
        StoredSum sums[3];
        int i = 0;
        for (Feed how : {Feed::Single, Feed::Bulk, Feed::Mixed}) {
            createWorkFile(wf, *sink, work);
            feed(*sink, data, how);
            // flush also has to write a full waiting batch: for n 1001 no emit has written
            // anything yet and all 1001 bytes are pending.
            flush(*sink);
            EXPECT_EQ(sink->pending, 0);
            EXPECT_EQ(sink->emitted, static_cast<int64_t>(n));
            closeWorkFile(wf);
            files[i] = test::readFile(work);
            sums[i] = storedForm(sink->sum);
            EXPECT_NO_THROW(verifyOutput(*sink, sumcheckOf(data)));
            ++i;
        }
        // Each feed is checked against the data itself, so three feeds wrong in the same way
        // cannot pass by agreeing with each other.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(files[k], data) << n << " feed " << k;
            EXPECT_EQ(sums[k].sum1, sumcheckOf(data).sum1);
            EXPECT_EQ(sums[k].sum2, sumcheckOf(data).sum2);
        }
    }
}

TEST_F(SinkFixture, OutOfRangeValuesAreRejectedBeforeTheyCount) {
    // Cut to the low byte, 256 would become 0, 510 would become 254 and -255 would become 1, so a
    // check made after narrowing would let them through.
    for (int32_t v : {-1, 256, 260, -5, 510, -255, INT32_MIN, INT32_MAX}) {
        createWorkFile(wf, *sink, work);
        emit(*sink, 7);
        try {
            emit(*sink, v);
            ADD_FAILURE() << v;
        } catch (const Failure& e) {
            EXPECT_EQ(e.message, "Data format error - Octetvalue out of range (bug): " + std::to_string(v));
        }
        // The count and the sum must hold only the 7 emitted first; the refused value may not
        // touch either before the throw.
        EXPECT_EQ(sink->emitted, 1);
        EXPECT_TRUE(agrees(sink->sum, sumcheckOf(Bytes{7})));
        abandonWorkFile(wf, *sink, false);
    }
    for (int32_t v : {0, 255}) {
        createWorkFile(wf, *sink, work);
        emit(*sink, v);
        flush(*sink);
        closeWorkFile(wf);
        EXPECT_EQ(test::readFile(work), Bytes{static_cast<uint8_t>(v)});
    }
}

TEST_F(SinkFixture, MismatchedOutputSumcheckDeletesTheWorkFile) {
    const Bytes data = test::randomBytes(3000, 1);
    createWorkFile(wf, *sink, work);
    feed(*sink, data, Feed::Bulk);
    flush(*sink);
    closeWorkFile(wf);
    StoredSum wrong = sumcheckOf(data);
    // Adding 1 modulo 255 changes sum2 whatever it was (254 becomes 0). sum1 stays right, so one
    // wrong half has to be enough.
    wrong.sum2 = static_cast<uint8_t>((wrong.sum2 + 1) % 255);
    try {
        verifyOutput(*sink, wrong);
        ADD_FAILURE();
    } catch (const Failure& e) {
        EXPECT_EQ(e.message, "Sumcheck of reconstituted file differs from original");
        EXPECT_EQ(workFate(e.status), WorkFate::Delete);
    }
    // The file is closed by now, so with true the deletion must work without an open descriptor.
    abandonWorkFile(wf, *sink, true);
    EXPECT_FALSE(test::fileExists(work));
}

TEST_F(SinkFixture, CreateReplacesAnOldFileAndFollowsNoLink) {
    struct stat st {};
    // An old work file is emptied by deleting it first.
    test::writeFile(work, test::randomBytes(5000, 2));
    // With umask 0 the mode on disk is exactly the one asked for; under a mask of 022 a request
    // for 0666 would also end as 0644. The mask belongs to the whole process, so it is put back
    // right after.
    const mode_t old = ::umask(0);
    createWorkFile(wf, *sink, work);
    ::umask(old);
    flush(*sink);
    closeWorkFile(wf);
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A planted link, to an existing file and to a missing one.
    const std::string target = dir.file("victim"), missing = dir.file("missing");
    const Bytes victim = test::bytesOf("do not touch");
    test::writeFile(target, victim);
    // The two targets catch different slips: opening through the first link would overwrite the
    // victim, through the second it would create the missing file.
    for (const std::string& to : {target, missing}) {
        ::unlink(work.c_str());
        ASSERT_EQ(::symlink(to.c_str(), work.c_str()), 0);
        createWorkFile(wf, *sink, work);
        emitBytes(*sink, test::bytesOf("rebuilt"));
        flush(*sink);
        closeWorkFile(wf);
        // lstat looks at the name itself; stat would follow a link still in place and report the
        // regular file behind it.
        ASSERT_EQ(::lstat(work.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced, not followed";
        EXPECT_EQ(test::readFile(work), test::bytesOf("rebuilt"));
    }
    EXPECT_EQ(test::readFile(target), victim);
    EXPECT_FALSE(test::fileExists(missing));
}

TEST_F(SinkFixture, AWorkFileThatCannotBeCreatedIsAnError) {
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);  // a directory cannot be unlinked or opened for writing
    try {
        createWorkFile(wf, *sink, work);
        ADD_FAILURE();
    } catch (const Failure& e) {
        // Searching back from position 0 can match only at the start, so this tests a prefix and
        // leaves open what follows the colon.
        EXPECT_EQ(e.message.rfind("Cannot create work file " + work + ": ", 0), 0u) << e.message;
    }
    EXPECT_FALSE(wf.created);
}

// ---- The reference Sumcheck ---------------------------------------------------

struct RefSource {
    // verifyError points w at src inside the same object, so a RefSource must not move while in
    // use; holding it by unique_ptr keeps the address fixed and frees it on the error return too.
    FileSource src;
    InputWindow w;
    int fd = -1;
    ~RefSource() {
        // fd stays -1 for a reference in memory, where there is nothing to close.
        if (fd >= 0) ::close(fd);
    }
};

// Returns the message of the Failure, or an empty string when the sum agrees; *size is written
// only when it agrees.
std::string verifyError(const Bytes& ref, StoredSum refsum, bool onDisk, const test::TempDir& dir,
                        int64_t* size = nullptr) {
    auto r = std::make_unique<RefSource>();
    if (onDisk) {
        const std::string name = dir.file("ref.bin");
        test::writeFile(name, ref);
        r->fd = ::open(name.c_str(), O_RDONLY);
        attachFile(r->src, r->fd, MOLVEN_REFERENCE_UNREADABLE, name);
    } else {
        attachMemory(r->src, ref);
    }
    r->w.file = &r->src;
    try {
        const int64_t n = verifyReference(r->w, refsum);
        if (size) *size = n;
    } catch (const Failure& e) {
        return e.message;
    }
    return "";
}

TEST(VerifyReference, SumsTheFirstThousandBytesAndMeasuresTheWhole) {
    test::TempDir dir;
    const std::string differs = "Sumcheck of reference file differs from original";
    for (size_t n : {0u, 1u, 999u, 1000u, 1001u, 1050u, 5000u, 70000u}) {
        for (bool onDisk : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (onDisk ? " on disk" : " in memory"));
            const Bytes ref = test::randomBytes(n, static_cast<uint32_t>(n) + 3);
            const size_t covered = std::min<size_t>(n, 1000);
            const StoredSum good = sumcheckOf({ref.data(), covered});
            // No reference measures -1, so a size left unset shows even when n is 0.
            int64_t size = -1;
            EXPECT_EQ(verifyError(ref, good, onDisk, dir, &size), "");
            EXPECT_EQ(size, static_cast<int64_t>(n));
            if (n > 1000) {
                // Whatever follows the first 1000 bytes does not count.
                Bytes tail = ref;
                for (size_t i = 1000; i < n; ++i) tail[i] = static_cast<uint8_t>(~tail[i]);
                EXPECT_EQ(verifyError(tail, good, onDisk, dir), "");
                // This sum takes in 1001 bytes, one more than verifyReference may count, so it
                // must be refused.
                EXPECT_EQ(verifyError(ref, sumcheckOf({ref.data(), covered + 1}), onDisk, dir), differs);
            }
            // With n 0 there is no byte to change, and covered - 1 would wrap.
            if (n > 0) {
                Bytes changed = ref;
                changed[covered - 1] = static_cast<uint8_t>(changed[covered - 1] == 0 ? 1 : 0);
                EXPECT_EQ(verifyError(changed, good, onDisk, dir), differs);
                // A byte 255 in place of a 0 (or the reverse) sums alike.
                Bytes swapped = ref;
                // The sum is taken with 0 in the middle byte and then checked against data holding
                // 255 there: modulo 255 the two are equal.
                swapped[covered / 2] = 0;
                const StoredSum zero = sumcheckOf({swapped.data(), covered});
                swapped[covered / 2] = 255;
                EXPECT_EQ(verifyError(swapped, zero, onDisk, dir), "");
            }
            // A stored sum1 of 255 must be refused at each size, the empty reference included.
            EXPECT_EQ(verifyError(ref, StoredSum{255, good.sum2}, onDisk, dir), differs);
        }
    }
}

}  // namespace
}  // namespace molven
