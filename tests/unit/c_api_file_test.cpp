// The public C entry point over files: the new file appears whole, with
// the patch's time stamp, or not at all; no temporary file outlives a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/strong_hash.hpp"
#include "molven/molven.h"
#include "patch/trailer.hpp"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::PatchBuilder;
using test::TempDir;

// In seconds since the epoch, as st_mtime counts them, and well in the past, so the time at which
// a test writes its file cannot match it by accident.
constexpr uint32_t kStamp = 1'500'000'000;

// A reference, the file a patch makes of it, and the patch.
struct Pair {
    // Longer than the 25600 bytes the patch copies, so the result is a true prefix of the
    // reference plus new bytes.
    Bytes ref = test::randomBytes(30000, 11);
    Bytes result;
    Bytes patch;
    Pair() {
        // 25 KiB of the reference and the 10 bytes of the tail make 25610 bytes, and builder()
        // must give the same content in instructions.
        result.assign(ref.begin(), ref.begin() + 25 * 1024);
        const Bytes tail = test::bytesOf("and a tail");
        result.insert(result.end(), tail.begin(), tail.end());
        patch = builder().bytes();
    }
    // Returns the builder and not its bytes, so that checked() can still append a trailer. The
    // sums are those of the true pair.
    PatchBuilder builder() const {
        PatchBuilder pb;
        // Each copy(64) stands for 1024 bytes, so 25 of them cover the 25600 bytes taken from the
        // reference.
        for (int i = 0; i < 25; ++i) pb.copy(64);
        return pb.counted(test::bytesOf("and a tail")).stamp(kStamp).sums(ref, result);
    }
    // Ending in a check trailer that describes these two files.
    Bytes checked(const Bytes& reference, const Bytes& rebuilt) const {
        // Only the trailer follows the arguments; the Sumchecks still describe ref and result.
        // Passing another file therefore makes a patch whose Sumchecks hold and whose trailer does
        // not.
        return builder().raw(encodeTrailer(trailerFor(reference, rebuilt))).bytes();
    }
};

// The two ways to the safe file run: molven_apply_file, and a decoder of
// molven_decoder_open_file fed the patch whole or in small pieces.
enum class Entry { File, FedWhole, FedPieces };
// Tests loop over this list, so a new entry point belongs here, in nameOf and in applyIn.
constexpr Entry kEntries[] = {Entry::File, Entry::FedWhole, Entry::FedPieces};
const char* nameOf(Entry e) {
    return e == Entry::File ? "molven_apply_file" : e == Entry::FedWhole ? "a decoder fed once" : "a decoder fed in pieces";
}

// No temporary of a run outlives its failure, even while the decoder lives.
void expectNoTemporary(const std::filesystem::path& dir) {
    // A leading dot marks a run's temporary file; the names the tests themselves create have none.
    for (const std::string& name : test::listDir(dir)) EXPECT_NE(name[0], '.') << name;
}

// Opens a decoder over the two files, feeds it the patch and returns what finish reports. A piece
// of 0 means the whole patch in one feed.
molven_status applyFed(const std::string& patchName, const std::string& ref, const std::string& newName, unsigned flags,
                       size_t piece, molven_result& r) {
    const Bytes patch = test::readFile(patchName);
    molven_decoder* d = reinterpret_cast<molven_decoder*>(&r);  // not null: open must clear it
    const molven_status opened = molven_decoder_open_file(ref.c_str(), newName.c_str(), flags, &d, &r);
    // No decoder exists after a failed open, so there is nothing to feed or free, and r already
    // holds the reason.
    if (opened != MOLVEN_OK) {
        EXPECT_EQ(d, nullptr);
        return opened;
    }
    EXPECT_NE(d, nullptr);
    // With a piece of 7, a 10-byte patch goes in as 7 and then 3 bytes; the step is kept at 1 or
    // more.
    const size_t step = piece ? piece : std::max<size_t>(patch.size(), 1);
    for (size_t at = 0; at < patch.size(); at += step) {
        // A refused feed ends the feeding, and the temporary must be gone at that moment, before
        // finish or free has had a chance to remove it.
        if (molven_decoder_feed(d, patch.data() + at, std::min(step, patch.size() - at)) != MOLVEN_OK) {
            expectNoTemporary(std::filesystem::path(newName).parent_path());
            break;
        }
    }
    // Finish is called after a failed feed too, because feed returns only a status while finish
    // fills r with the message the tests compare.
    const molven_status status = molven_decoder_finish(d, &r);
    molven_decoder_free(d);
    return status;
}

// Runs the patch.mlv and ref.bin of a test directory through the chosen entry point, so that one
// test body serves all three. Pieces of 7 bytes split even the shortest extended header, which
// takes 12 bytes, over two feeds.
molven_status applyIn(const TempDir& dir, molven_result& r, const char* newName = "new.bin", unsigned flags = 0,
                      Entry e = Entry::File) {
    if (e != Entry::File)
        return applyFed(dir.file("patch.mlv"), dir.file("ref.bin"), dir.file(newName), flags,
                        e == Entry::FedPieces ? 7 : 0, r);
    return molven_apply_file(dir.file("patch.mlv").c_str(), dir.file("ref.bin").c_str(), dir.file(newName).c_str(),
                             flags, &r);
}

// Checks content, time stamp, mode and directory listing together, for a new file and for one that
// is replaced; a replaced file must pass its mode 0600 on to its successor.
TEST(CApiFile, RebuildsTheNewFileWithTheStamp) {
    const Pair p;
    struct Before {
        const char* what;
        bool existing;
        mode_t mode;          // of the existing file
        mode_t expectedMode;  // of the new file
    };
    // Three entry points by two starting states give six runs, each in a directory of its own, so
    // no run sees another's output.
    for (const Entry e : kEntries)
    for (const Before& b : {Before{"no new file yet", false, 0, 0644}, Before{"a file to replace", true, 0600, 0600}}) {
        SCOPED_TRACE(std::string(b.what) + ", " + nameOf(e));
        TempDir dir;
        test::writeFile(dir.file("patch.mlv"), p.patch);
        test::writeFile(dir.file("ref.bin"), p.ref);
        if (b.existing) {
            test::writeFile(dir.file("new.bin"), test::bytesOf("old contents"));
            // The mode is set outright because the mode given at a file's creation would depend on
            // the umask.
            ASSERT_EQ(::chmod(dir.file("new.bin").c_str(), b.mode), 0);
        }
        molven_result r;
        ASSERT_EQ(applyIn(dir, r, "new.bin", 0, e), MOLVEN_OK) << r.message;
        EXPECT_EQ(r.status, MOLVEN_OK);
        EXPECT_STREQ(r.message, "");
        EXPECT_EQ(r.bytes_written, p.result.size());
        EXPECT_EQ(test::readFile(dir.file("new.bin")), p.result);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("new.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, static_cast<time_t>(kStamp));
        EXPECT_EQ(st.st_mode & 07777, b.expectedMode);
        // Comparing the whole listing, and not just looking for new.bin, is what shows that no
        // other file was left.
        EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"new.bin", "patch.mlv", "ref.bin"}));
    }
}

// The new name is a symbolic link here. The content must arrive in the link's target, and the link
// itself must survive.
TEST(CApiFile, ALinkIsFollowedToTheFileItNames) {
    const Pair p;
    for (const Entry e : kEntries) {
    SCOPED_TRACE(nameOf(e));
    TempDir dir;
    test::writeFile(dir.file("patch.mlv"), p.patch);
    test::writeFile(dir.file("ref.bin"), p.ref);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    test::writeFile(dir.file("sub/target.bin"), test::bytesOf("old"));
    // The target is relative, so it resolves against the link's own directory and not against the
    // working directory of the test.
    ASSERT_EQ(::symlink("sub/target.bin", dir.file("new.bin").c_str()), 0);
    molven_result r;
    ASSERT_EQ(applyIn(dir, r, "new.bin", 0, e), MOLVEN_OK) << r.message;
    EXPECT_EQ(test::readFile(dir.file("sub/target.bin")), p.result);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
    // regular file put in its place.
    ASSERT_EQ(::lstat(dir.file("new.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The temporary was made beside the target, and is gone.
    EXPECT_EQ(test::listDir(dir.path / "sub"), std::vector<std::string>{"target.bin"});
    }
}

// An updater's usual call: the reference is the file the patch replaces.
TEST(CApiFile, TheReferenceCanBeTheNewFile) {
    // The file being read is also the one to be replaced, so the old content has to stay readable
    // until the whole result is built.
    const Pair p;
    for (const Entry e : kEntries) {
        SCOPED_TRACE(nameOf(e));
        TempDir dir;
        // The trailer describes the entire reference and result, so this run must pass its checks
        // as well as the Sumchecks.
        test::writeFile(dir.file("patch.mlv"), p.checked(p.ref, p.result));
        test::writeFile(dir.file("ref.bin"), p.ref);
        molven_result r;
        ASSERT_EQ(applyIn(dir, r, "ref.bin", 0, e), MOLVEN_OK) << r.message;
        EXPECT_EQ(test::readFile(dir.file("ref.bin")), p.result);
        EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"patch.mlv", "ref.bin"}));
    }
}

// One way for a run to fail: the inputs, and the status and message that must come of it. An empty
// patch or ref means the file is absent, so an empty file cannot be expressed here.
struct FailureCase {
    const char* what;
    Bytes patch;  // empty: no patch file at all
    Bytes ref;    // empty: no reference file at all
    molven_status status;
    std::string message;  // a part of the message
};

// Each case fails at a different stage, from opening the files to the checks on the finished
// output. Whatever the stage, the directory must hold what it held before the run.
TEST(CApiFile, AFailureLeavesTheNewFileAsItWasAndNoTemporary) {
    const Pair p;
    Bytes otherRef = p.ref;
    // This byte lies within the first 1000, so the reference Sumcheck notices it without a
    // trailer.
    otherRef[5] ^= 1;
    Bytes farRef = p.ref;
    farRef[20000] ^= 0xFF;  // past the Sumcheck's 1000 bytes
    Bytes otherResult = p.result;
    // Only the trailer is given this version. The run rebuilds p.result correctly and its Sumcheck
    // matches, so the trailer's check alone must refuse it.
    otherResult[3000] ^= 1;
    Bytes brokenTrailer = p.checked(p.ref, p.result);
    brokenTrailer[brokenTrailer.size() - 17] = 9;  // the version
    // Starts without instructions, so a case can stop early or go wrong after a valid copy. The
    // sums are still those of the real pair, which lets the reference check pass and the fault
    // itself decide the status.
    const auto base = [&] { return PatchBuilder().stamp(kStamp); };
    const FailureCase cases[] = {
        {"no patch", {}, p.ref, MOLVEN_PATCH_UNREADABLE, "File "},
        {"not a patch", test::bytesOf("plain text, no magic"), p.ref, MOLVEN_UNKNOWN_FORMAT, "Unknown file format in "},
        {"no reference", p.patch, {}, MOLVEN_REFERENCE_UNREADABLE, "Reference file "},
        {"another reference", p.patch, otherRef, MOLVEN_REFERENCE_MISMATCH,
         "Sumcheck of reference file differs from original"},
        {"an invalid opcode", base().copy(20).raw(Bytes{0x70}).sums(p.ref, p.result).bytes(), p.ref,
         MOLVEN_INVALID_OPCODE, "Data format error - Value 6 or 7"},
        {"a patch that runs out", base().copy(20).sums(p.ref, p.result).bytes(), p.ref, MOLVEN_RAN_OUT,
         "Data format error - Ran out of difference file before finished"},
        {"another result", base().copy(30).counted({}).sums(p.ref, p.result).bytes(), p.ref, MOLVEN_OUTPUT_MISMATCH,
         "Sumcheck of reconstituted file differs from original"},
        {"a reference the trailer does not describe", p.checked(p.ref, p.result), farRef, MOLVEN_REFERENCE_MISMATCH,
         "is not the one the patch was made for"},
        {"a result the trailer does not describe", p.checked(p.ref, otherResult), p.ref, MOLVEN_OUTPUT_MISMATCH,
         "is not the one the patch was made to create"},
        {"a damaged trailer", brokenTrailer, p.ref, MOLVEN_BAD_TRAILER, "Damaged check trailer"},
    };
    // Ten cases, two starting states and three entry points would give 60 runs; leaving out the
    // missing patch for both decoder entries makes it 56.
    for (const Entry e : kEntries)
    for (const bool existing : {true, false}) {
        for (const FailureCase& c : cases) {
            // A decoder is fed bytes, not a patch file.
            if (e != Entry::File && c.patch.empty()) continue;
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over a file, " : ", no file yet, ") + nameOf(e));
            TempDir dir;
            std::vector<std::string> names{"patch.mlv", "ref.bin"};
            if (!c.patch.empty()) test::writeFile(dir.file("patch.mlv"), c.patch);
            if (!c.ref.empty()) test::writeFile(dir.file("ref.bin"), c.ref);
            if (existing) test::writeFile(dir.file("new.bin"), test::bytesOf("old contents"));
            molven_result r;
            EXPECT_EQ(applyIn(dir, r, "new.bin", 0, e), c.status) << r.message;
            EXPECT_EQ(r.status, c.status);
            // Only a part is compared, since some messages can carry the path of the temporary
            // directory, which differs between runs.
            EXPECT_NE(std::string(r.message).find(c.message), std::string::npos) << r.message;
            // Built from the files that were really created, in alphabetical order, so both a
            // leftover temporary and a new.bin that should not exist make the lists differ.
            std::vector<std::string> expected;
            if (existing) expected.push_back("new.bin");
            if (!c.patch.empty()) expected.push_back("patch.mlv");
            if (!c.ref.empty()) expected.push_back("ref.bin");
            EXPECT_EQ(test::listDir(dir), expected);
            if (existing) {
                // A listing shows only that the name is there; reading the file shows that its
                // content was not cut short or partly replaced.
                EXPECT_EQ(test::readFile(dir.file("new.bin")), test::bytesOf("old contents"));
            }
        }
    }
}

// A patch that would otherwise apply is aimed at a name that is already taken by something other
// than a regular file. The run must refuse it and leave that object in place.
TEST(CApiFile, ANewFileThatIsNoRegularFileIsRefused) {
    const Pair p;
    struct Kind {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing. They return void,
        // as the ASSERT macros inside them require.
        void (*make)(const std::string& name);
        std::string message;
    };
    const Kind kinds[] = {
        {"a directory", [](const std::string& n) { ASSERT_EQ(::mkdir(n.c_str(), 0755), 0); }, "is a directory"},
        {"a FIFO", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0644), 0); }, "is a FIFO"},
        {"a link to nothing", [](const std::string& n) { ASSERT_EQ(::symlink("nowhere", n.c_str()), 0); },
         "is a symbolic link that leads to no file"},
    };
    for (const Entry e : kEntries)
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(k.what) + ", " + nameOf(e));
        TempDir dir;
        test::writeFile(dir.file("patch.mlv"), p.patch);
        test::writeFile(dir.file("ref.bin"), p.ref);
        k.make(dir.file("new.bin"));
        molven_result r;
        EXPECT_EQ(applyIn(dir, r, "new.bin", 0, e), MOLVEN_REFUSED_NAME);
        EXPECT_NE(std::string(r.message).find(k.message), std::string::npos) << r.message;
        // The listing also shows that the dangling link was not followed to create a file called
        // nowhere.
        EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"new.bin", "patch.mlv", "ref.bin"}));
        struct stat st {};
        // lstat is needed for the link to nothing, on which stat would fail.
        ASSERT_EQ(::lstat(dir.file("new.bin").c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

// Each of the three names is left out in turn.
TEST(CApiFile, MissingNamesAreRefused) {
    molven_result r;
    EXPECT_EQ(molven_apply_file(nullptr, "ref", "new", 0, &r), MOLVEN_INVALID_ARGUMENT);
    EXPECT_EQ(molven_apply_file("patch", nullptr, "new", 0, &r), MOLVEN_INVALID_ARGUMENT);
    // The result pointer is null as well, so the refusal must not depend on having a record to
    // fill.
    EXPECT_EQ(molven_apply_file("patch", "ref", nullptr, 0, nullptr), MOLVEN_INVALID_ARGUMENT);
    // The record still holds the outcome of the second call, the last one that was given it.
    EXPECT_EQ(r.status, MOLVEN_INVALID_ARGUMENT);
}

// The checks on the names come before a decoder exists: *decoder stays
// NULL and nothing is made.
TEST(CApiFile, ADecoderOverFilesIsRefusedBeforeItExists) {
    const Pair p;
    TempDir dir;
    test::writeFile(dir.file("ref.bin"), p.ref);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // The cases keep raw pointers into this string and the next, so both must outlive the table.
    const std::string ref = dir.file("ref.bin");
    const std::string fifo = dir.file("fifo");
    // The reference is a pointer so that a case can pass null; for newName an empty string stands
    // for null and is turned into it before the call.
    struct Case {
        const char* what;
        const char* reference;
        std::string newName;
        unsigned flags;
        molven_status status;
    };
    const Case cases[] = {
        {"no reference name", nullptr, dir.file("new.bin"), 0, MOLVEN_INVALID_ARGUMENT},
        {"no new name", ref.c_str(), "", 0, MOLVEN_INVALID_ARGUMENT},
        {"unknown flags", ref.c_str(), dir.file("new.bin"), 0x80, MOLVEN_INVALID_ARGUMENT},
        {"a missing reference", "/nonexistent/ref.bin", dir.file("new.bin"), 0, MOLVEN_REFERENCE_UNREADABLE},
        // Refused unopened: opening it would wait for a writer that never comes.
        {"a FIFO as the reference", fifo.c_str(), dir.file("new.bin"), 0, MOLVEN_REFERENCE_UNREADABLE},
        {"a directory as the new file", ref.c_str(), dir.file("sub"), 0, MOLVEN_REFUSED_NAME},
        {"a new file in no directory", ref.c_str(), dir.file("none/new.bin"), 0, MOLVEN_CANNOT_REPLACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        molven_result r;
        // Starts as a non-null junk pointer, so finding null afterwards proves that the call
        // itself cleared it.
        molven_decoder* d = reinterpret_cast<molven_decoder*>(&r);
        const char* newName = c.newName.empty() ? nullptr : c.newName.c_str();
        EXPECT_EQ(molven_decoder_open_file(c.reference, newName, c.flags, &d, &r), c.status);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(d, nullptr);
        // All cases share one directory, which works because each must leave it exactly as it was;
        // a file made by one case would fail this check at once.
        EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"fifo", "ref.bin", "sub"}));
    }
    // With valid names but nowhere to store the decoder, the call must refuse instead of opening
    // one that nobody could free.
    EXPECT_EQ(molven_decoder_open_file(ref.c_str(), dir.file("new.bin").c_str(), 0, nullptr, nullptr),
              MOLVEN_INVALID_ARGUMENT);
}

// A decoder freed without a successful finish commits nothing, and one
// that has ended takes no more bytes.
TEST(CApiFile, ADecoderOverFilesCommitsOnlyAtASuccessfulFinish) {
    const Pair p;
    TempDir dir;
    test::writeFile(dir.file("ref.bin"), p.ref);
    test::writeFile(dir.file("new.bin"), test::bytesOf("old contents"));
    molven_decoder* d = nullptr;
    ASSERT_EQ(molven_decoder_open_file(dir.file("ref.bin").c_str(), dir.file("new.bin").c_str(), 0, &d, nullptr),
              MOLVEN_OK);
    // All bytes but the last are accepted, so nearly the whole result may have been produced when
    // the decoder is freed.
    ASSERT_EQ(molven_decoder_feed(d, p.patch.data(), p.patch.size() - 1), MOLVEN_OK);
    molven_decoder_free(d);
    EXPECT_EQ(test::readFile(dir.file("new.bin")), test::bytesOf("old contents"));
    // Freeing the decoder must also have removed its temporary.
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"new.bin", "ref.bin"}));

    ASSERT_EQ(molven_decoder_open_file(dir.file("ref.bin").c_str(), dir.file("new.bin").c_str(), 0, &d, nullptr),
              MOLVEN_OK);
    ASSERT_EQ(molven_decoder_feed(d, p.patch.data(), p.patch.size()), MOLVEN_OK);
    molven_result r;
    EXPECT_EQ(molven_decoder_finish(d, &r), MOLVEN_OK) << r.message;
    EXPECT_EQ(r.bytes_written, p.result.size());
    // Finishing again repeats the success; the file was committed by the first call.
    EXPECT_EQ(molven_decoder_finish(d, &r), MOLVEN_OK);
    // These bytes are valid in themselves, so the refusal comes from the decoder having ended.
    EXPECT_EQ(molven_decoder_feed(d, p.patch.data(), 1), MOLVEN_INVALID_ARGUMENT);
    molven_decoder_free(d);
    EXPECT_EQ(test::readFile(dir.file("new.bin")), p.result);
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"new.bin", "ref.bin"}));
}

// A write callback that appends each piece to the Bytes behind ctx; returning 0 lets the run go
// on.
int collect(void* ctx, const unsigned char* data, size_t size) {
    static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), data, data + size);
    return 0;
}

// Runs share nothing: two threads, each with its own pair, through both
// entry points, get each its own file.
TEST(CApiFile, RunsOnTwoThreadsAreIndependent) {
    // All that one thread touches, including its own directory and failure count, so the threads
    // need no lock between them.
    struct Work {
        Bytes ref, result, patch;
        TempDir dir;
        int failures = 0;
    };
    Work work[2];
    for (int t = 0; t < 2; ++t) {
        Work& w = work[t];
        // The seeds 20 and 21 give the two threads different references, so output that strayed
        // from one run into the other would be noticed.
        w.ref = test::randomBytes(30000, 20 + t);
        // The first KiB of its own reference, 200 times over.
        PatchBuilder pb;
        pb.stamp(kStamp);
        for (int i = 0; i < 200; ++i) {
            // The copy moves the reference position on by 1024 and the adjustment takes it back,
            // so each round copies the same KiB; 200 rounds make 204800 bytes.
            pb.copy(64).adjust(-1024);
            w.result.insert(w.result.end(), w.ref.begin(), w.ref.begin() + 1024);
        }
        // An empty counted run ends the instructions; without it the patch would run out before it
        // is finished.
        pb.counted({});
        w.patch = pb.sums(w.ref, w.result).bytes();
        test::writeFile(w.dir.file("patch.mlv"), w.patch);
        test::writeFile(w.dir.file("ref.bin"), w.ref);
    }
    auto body = [](Work& w) {
        for (int round = 0; round < 5; ++round) {
            // Fresh in each round, because collect appends and would otherwise add to the last
            // round's output.
            Bytes out;
            molven_result r;
            if (molven_apply_memory(w.patch.data(), w.patch.size(), w.ref.data(), w.ref.size(), 0, collect, &out, &r) !=
                    MOLVEN_OK ||
                out != w.result)
                ++w.failures;
            // From the second round on, this replaces the new.bin that the round before left.
            if (molven_apply_file(w.dir.file("patch.mlv").c_str(), w.dir.file("ref.bin").c_str(),
                                  w.dir.file("new.bin").c_str(), 0, &r) != MOLVEN_OK ||
                test::readFile(w.dir.file("new.bin")) != w.result)
                ++w.failures;
        }
    };
    // std::thread copies its arguments unless they are wrapped, and the failures must be counted
    // in the original Work.
    std::thread a(body, std::ref(work[0]));
    std::thread b(body, std::ref(work[1]));
    // Both joins must come before the counts are read, since until then the threads may still be
    // writing them.
    a.join();
    b.join();
    // Guards the test itself: with equal results, a mix-up between the threads could not be seen.
    EXPECT_NE(work[0].result, work[1].result);
    EXPECT_EQ(work[0].failures, 0);
    EXPECT_EQ(work[1].failures, 0);
}

}  // namespace
}  // namespace molven
