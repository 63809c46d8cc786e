// A ring that refuses, or answers short, made so on purpose through the
// stand-in for the ring's calls (ring_stand_in.cpp): whatever it answers,
// every file ends up as the plain calls leave it, no run spins or gives a
// notice of the ring's own, and a short read is never an end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "batch_fixture.h"
#include "ring_stand_in.h"
#include "support.h"

namespace {

struct RingFaultTest : FileBatchTest {
    std::size_t space_needed = 0;

    void SetUp() override {
        FileBatchTest::SetUp();
        reset_ring_faults();
    }
    void TearDown() override {
        reset_ring_faults();
        FileBatchTest::TearDown();
    }

    // Files of every size around a page and a piece, more than a ring takes
    // at once; empty when batches run here.
    std::string make_files() {
        space_needed = write_mixed_files();
        return start(2 * space_needed);
    }

    // A new ring, as a thread's first batch makes it.
    void new_ring() {
        hold.reset();
        ASSERT_TRUE(start_file_batches(hold, 2 * space_needed));
    }
};

struct Refusal {
    const char* what;
    int answer;
    unsigned from;  // the first call refused
    unsigned times; // refusals, then real answers again
    bool kept;      // whether the ring is still used after the batch
};

// Every answer, from the first call or midway, for good or for a while: the
// files are the plain calls' own, and the ring asks the kernel a bounded
// number of times before it hands its work to plain calls.
TEST_F(RingFaultTest, RefusalsHandTheWorkToPlainCalls) {
    const std::string why = make_files();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const Refusal refusals[] = {
        {"EPERM from the first call on", -EPERM, 1, UINT_MAX, false},
        {"EPERM from the third call on", -EPERM, 3, UINT_MAX, false},
        {"EAGAIN for good", -EAGAIN, 1, UINT_MAX, false},
        {"EBUSY for good, from the second call", -EBUSY, 2, UINT_MAX, false},
        {"EINTR for good, from the third call", -EINTR, 3, UINT_MAX, false},
        {"EAGAIN three times", -EAGAIN, 1, 3, true},
        {"EBUSY twice, from the second call", -EBUSY, 2, 2, true},
        {"EINTR five times, from the third call", -EINTR, 3, 5, true},
        {"ENOMEM once", -ENOMEM, 2, 1, false},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        new_ring();
        reset_ring_faults();
        RingFaults& faults = ring_faults();
        faults.answer = refusal.answer;
        faults.refuse_from = refusal.from;
        faults.refuse_times = refusal.times;
        expect_as_plain(file_batch_space(hold), READ_SIZE);
        EXPECT_GT(faults.refused.load(), 0u);
        EXPECT_LT(faults.calls.load(), 200u) << "the ring was asked without end";
        EXPECT_EQ(start_file_batches(hold, 2 * space_needed), refusal.kept);
    }
}

// Reads that the ring answers with half of what they read: the first ways'
// read on, and a file tried whole goes the first way.
TEST_F(RingFaultTest, ShortAnswersAreNoEnd) {
    const std::string why = make_files();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ring_faults().shorten_whole_reads = true;
    ring_faults().shorten_reads = true;
    expect_as_plain(file_batch_space(hold), READ_SIZE);
}

// A file of size 0 with content (here from /proc, a few hundred bytes that
// do not change) tried whole, its one read answered short: before, that was
// taken for its end.
TEST_F(RingFaultTest, ShortAnswerOfAFileOfSizeZeroIsNoEnd) {
    struct stat st;
    if (stat("/proc/version", &st) != 0 || st.st_size != 0 ||
        read_whole("/proc/version").size() < 4) {
        GTEST_SKIP() << "no file of size 0 with content at /proc/version";
    }
    names = {"version"};
    const std::string why = start(16 * PAGE, "/proc");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ring_faults().shorten_whole_reads = true;
    std::vector<FileStart> files = starts();
    ASSERT_TRUE(open_file_starts(hold, files, file_batch_space(hold), READ_SIZE));
    const Outcome got = batch_outcome(files[0]);
    EXPECT_EQ(got.start + got.rest, read_whole("/proc/version"));
    close_all(files);
}

// Whole runs, each of whose threads has a ring: the reports are those of a
// ring that never fails, without a notice.
TEST(RingFaultRunTest, RunsUnderARefusingRingGiveTheSameReports) {
    {
        FileBatchHold probe{nullptr, end_file_batches};
        if (!start_file_batches(probe, PAGE)) {
            GTEST_SKIP() << "no batches on this host or kernel";
        }
    }
    const fs::path root = make_temp_dir();
    const std::string a = dos_path(root / "A");
    const std::string b = dos_path(root / "B");
    for (std::size_t d = 0; d < 6; ++d) {
        const std::string dir = "D" + std::to_string(d);
        fs::create_directories(root / "A" / dir);
        fs::create_directories(root / "B" / dir);
        for (std::size_t k = 0; k < 60; ++k) {
            const std::string name = dir + "/F" + std::to_string(k);
            std::string bytes = bytes_of((k * 997) % (2 * READ_SIZE), k + d);
            write_file(root / "A" / name, bytes);
            if (k % 7 == 3 && !bytes.empty()) {
                bytes.back() ^= 1; // differs
            } else if (k % 7 == 5) {
                bytes += "\r\x1a"; // the same text
            }
            write_file(root / "B" / name, bytes);
        }
    }
    const std::vector<std::vector<std::string>> runs = {{"/a", a, b}, {a}};
    std::vector<RunResult> expected;
    for (const auto& args : runs) {
        reset_ring_faults();
        expected.push_back(run_tool(args, nullptr, "8"));
        EXPECT_EQ(expected.back().err, "");
        EXPECT_GT(ring_faults().calls.load(), 0u) << "no ring in the run";
    }
    const Refusal refusals[] = {
        {"EPERM from the third call on", -EPERM, 3, UINT_MAX, false},
        {"EAGAIN for good", -EAGAIN, 1, UINT_MAX, false},
        {"EBUSY for good, from the tenth call", -EBUSY, 10, UINT_MAX, false},
        {"EINTR now and then", -EINTR, 2, 20, true},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            reset_ring_faults();
            RingFaults& faults = ring_faults();
            faults.answer = refusal.answer;
            faults.refuse_from = refusal.from;
            faults.refuse_times = refusal.times;
            EXPECT_EQ(run_tool(runs[r], nullptr, "8"), expected[r]);
            EXPECT_GT(faults.refused.load(), 0u);
        }
    }
    reset_ring_faults();
    remove_tree(root);
}

} // namespace
