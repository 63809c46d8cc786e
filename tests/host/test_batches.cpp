// Batches of file starts (open_file_starts) against what open_file_at and
// read_file give one file at a time: every file must end up as the plain
// calls would have left it, whatever it is and however short the space or
// the handles run. Where the host or its kernel has no batches, the cases
// are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "batch_fixture.h"
#include "support.h"

namespace {

// More files than the ring takes at once, of every size around a page and a
// piece: each is read up to its size or the first piece, and read_file goes
// on from there.
TEST_F(FileBatchTest, StartsAreWhatPlainReadsGive) {
    const std::size_t space_needed = write_mixed_files();
    const std::string why = start(space_needed);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    expect_as_plain(file_batch_space(hold), READ_SIZE);

    // Which files the batch knows to have ended: those no longer than the
    // first piece.
    std::vector<FileStart> files = starts();
    ASSERT_TRUE(open_file_starts(hold, files, file_batch_space(hold), READ_SIZE));
    for (std::size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(files[k].ended, MIXED_SIZES[k % std::size(MIXED_SIZES)] <= READ_SIZE) << names[k];
    }
    close_all(files);
}

// Files the space has no room for open, and are read from their start.
TEST_F(FileBatchTest, SpaceThatRunsOutLeavesTheRestUnread) {
    for (std::size_t k = 0; k < 3; ++k) {
        names.push_back("F" + std::to_string(k));
        write_file(root / names.back(), bytes_of(2 * PAGE, k));
    }
    const std::string why = start(8 * PAGE);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    std::span<unsigned char> space = file_batch_space(hold).first(5 * PAGE);
    std::vector<FileStart> files = starts();
    ASSERT_TRUE(open_file_starts(hold, files, space, READ_SIZE));
    EXPECT_NE(files[0].bytes, nullptr);
    EXPECT_NE(files[1].bytes, nullptr);
    EXPECT_EQ(files[2].bytes, nullptr);
    EXPECT_TRUE(files[2].opened);
    EXPECT_EQ(files[2].file.position, 0);
    EXPECT_FALSE(files[2].ended);
    EXPECT_EQ(batch_outcome(files[2]).rest, bytes_of(2 * PAGE, 2));
    close_all(files);
    expect_as_plain(space, READ_SIZE);
}

// Whatever an entry has become since it was listed, it opens (or not) as
// alone: only regular files, and nothing blocks on a FIFO.
TEST_F(FileBatchTest, OnlyRegularFilesOpen) {
    write_file(root / "A", "first");
    ASSERT_EQ(mkfifo((root / "PIPE").c_str(), 0644), 0);
    fs::create_directories(root / "DIR");
    fs::create_symlink("/dev/null", root / "DEVICE");
    fs::create_symlink("nowhere", root / "DANGLING");
    write_file(root / "Z", "last");
    names = {"A", "PIPE", "DIR", "DEVICE", "DANGLING", "MISSING", "Z"};
    const std::string why = start(16 * PAGE);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    std::vector<FileStart> files = starts();
    ASSERT_TRUE(open_file_starts(hold, files, file_batch_space(hold), READ_SIZE));
    const std::vector<std::string> reasons = {"",
                                              NOT_A_REGULAR_FILE,
                                              std::strerror(EISDIR),
                                              NOT_A_REGULAR_FILE,
                                              NO_SUCH_PATH,
                                              NO_SUCH_PATH,
                                              ""};
    for (std::size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(files[k].opened, reasons[k].empty()) << names[k];
        EXPECT_EQ(files[k].error.reason, reasons[k]) << names[k];
    }
    close_all(files);
    expect_as_plain(file_batch_space(hold), READ_SIZE);
}

// /proc gives content behind a size of 0: the batch reads a page at the
// file's position, and read_file goes on from there to the end. How short
// /proc's reads come depends on the machine's load: the batch is run again
// and again.
TEST_F(FileBatchTest, SizeZeroFileIsReadOnToItsEnd) {
    struct stat st;
    if (stat("/proc/kallsyms", &st) != 0 || st.st_size != 0 ||
        read_whole("/proc/kallsyms").size() < 2 * READ_SIZE) {
        GTEST_SKIP() << "no file of size 0 with long content at /proc/kallsyms";
    }
    names = {"kallsyms", "version"};
    const std::string why = start(16 * PAGE, "/proc");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        std::vector<FileStart> files = starts();
        ASSERT_TRUE(open_file_starts(hold, files, file_batch_space(hold), READ_SIZE));
        ASSERT_TRUE(files[0].opened);
        EXPECT_EQ(files[0].file.size, 0);
        EXPECT_EQ(files[0].file.position, static_cast<std::int64_t>(PAGE));
        EXPECT_FALSE(files[0].ended);
        const Outcome whole = batch_outcome(files[0]);
        const std::string expected = read_whole("/proc/kallsyms");
        // Megabytes: compared without a printed difference.
        EXPECT_TRUE(whole.start + whole.rest == expected)
            << "read " << whole.start.size() << " + " << whole.rest.size() << " bytes of "
            << expected.size();
        close_all(files);
    }
    expect_as_plain(file_batch_space(hold), READ_SIZE);
}

// What the name F stands for while it swaps (an atomic exchange with ALT,
// again and again) between the file made first and what ALT is made as.
enum SwapWith { SWAP_LONGER, SWAP_SAME_SIZE, SWAP_DEVICE_LINK, SWAP_FIFO, SWAP_MUCH_LARGER };

struct SwapCase {
    const char* what;
    SwapWith with;
};

// A name that stands for one thing at its status and another at its open:
// each file a batch gives is what the plain calls would give for one of the
// two, never a mix (the size of one with the bytes of the other), and
// nothing but a regular file is read (the FIFO keeps its bytes).
TEST_F(FileBatchTest, SwapsBetweenStatusAndOpenGiveWhatPlainCallsMayGive) {
    const SwapCase cases[] = {
        {"B x 1000 and A x 1000 Z x 1000", SWAP_LONGER},
        {"B x 1000 and C x 1000", SWAP_SAME_SIZE},
        {"A x 1000 and a link to /dev/zero", SWAP_DEVICE_LINK},
        {"A x 1000 and a FIFO holding bytes", SWAP_FIFO},
        {"A x 1000 and a file of a MiB", SWAP_MUCH_LARGER},
    };
    const std::string why = start(64 * PAGE);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const SwapCase& swap : cases) {
        SCOPED_TRACE(swap.what);
        const fs::path f = root / "F";
        const fs::path alt = root / "ALT";
        fs::remove(f);
        fs::remove(alt);
        write_file(
            f,
            std::string(1000, swap.with == SWAP_LONGER || swap.with == SWAP_SAME_SIZE ? 'B' : 'A'));
        int fifo = -1;
        const std::string held(100, 'q');
        switch (swap.with) {
        case SWAP_LONGER:
            write_file(alt, std::string(1000, 'A') + std::string(1000, 'Z'));
            break;
        case SWAP_SAME_SIZE:
            write_file(alt, std::string(1000, 'C'));
            break;
        case SWAP_DEVICE_LINK:
            fs::create_symlink("/dev/zero", alt);
            break;
        case SWAP_FIFO:
            ASSERT_EQ(mkfifo(alt.c_str(), 0644), 0);
            fifo = open(alt.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifo, 0);
            ASSERT_EQ(write(fifo, held.data(), held.size()), 100);
            break;
        case SWAP_MUCH_LARGER:
            write_file(alt, bytes_of(1 << 20, 3));
            break;
        }
        if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) != 0) {
            GTEST_SKIP() << "no atomic exchange of names here: " << std::strerror(errno);
        }
        const Outcome second = plain_outcome(dir, "F", READ_SIZE);
        ASSERT_EQ(renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE), 0);
        const Outcome first = plain_outcome(dir, "F", READ_SIZE);

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
            }
        });
        names = {"F"};
        int mixed = 0;
        Outcome example;
        for (int run = 0; run < 1000; ++run) {
            std::vector<FileStart> files = starts();
            if (!open_file_starts(hold, files, file_batch_space(hold), READ_SIZE)) {
                ADD_FAILURE() << "the batches stopped";
                break;
            }
            const Outcome got = batch_outcome(files[0]);
            if (!(got == first) && !(got == second)) {
                ++mixed;
                example = got;
            }
            close_all(files);
        }
        stop = true;
        swapper.join();
        EXPECT_EQ(mixed, 0) << "for instance " << testing::PrintToString(example) << ", against "
                            << testing::PrintToString(first) << " or "
                            << testing::PrintToString(second);
        if (fifo >= 0) {
            char back[200];
            EXPECT_EQ(read(fifo, back, sizeof back), 100) << "the FIFO was read";
            close(fifo);
        }
    }
}

// The same race in whole runs, as a user meets it: A/F0 swaps between
// B x 1000 and A x 1000 Z x 1000, B/F0 is A x 1000, and 200 files beside it
// fill the batches. Neither version equals B/F0: every report must be one of
// the two that the versions give alone, with the pair reported as differing.
TEST(FileBatchRunTest, SwappedFileIsNeverReportedAsTheSame) {
    const fs::path root = make_temp_dir();
    fs::create_directories(root / "A");
    fs::create_directories(root / "B");
    for (std::size_t k = 1; k <= 200; ++k) {
        const std::string name = "F" + std::to_string(k);
        write_file(root / "A" / name, bytes_of(k * 20, k));
        write_file(root / "B" / name, bytes_of(k * 20, k));
    }
    write_file(root / "A/F0", std::string(1000, 'B'));
    write_file(root / "ALT", std::string(1000, 'A') + std::string(1000, 'Z'));
    write_file(root / "B/F0", std::string(1000, 'A'));
    const fs::path f = root / "A/F0";
    const fs::path alt = root / "ALT";
    const std::vector<std::string> args = {"/a", dos_path(root / "A"), dos_path(root / "B")};
    const RunResult first = run_tool(args);
    if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) != 0) {
        remove_tree(root);
        GTEST_SKIP() << "no atomic exchange of names here: " << std::strerror(errno);
    }
    const RunResult second = run_tool(args);
    ASSERT_EQ(first.status, 1);
    ASSERT_EQ(second.status, 1);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
        }
    });
    int other = 0;
    RunResult example;
    for (int run = 0; run < 200; ++run) {
        const RunResult got = run_tool(args);
        if (!(got == first) && !(got == second)) {
            ++other;
            example = got;
        }
    }
    stop = true;
    swapper.join();
    remove_tree(root);
    EXPECT_EQ(other, 0) << "for instance " << testing::PrintToString(example) << ", against "
                        << testing::PrintToString(first) << " or "
                        << testing::PrintToString(second);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return 0;
    }
    while (dirent* entry = readdir(fds)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(fds);
    return count - 1; // the listing's own
}

// With the process's handles running out midway, the files that cannot open
// say so as a shortage (which the walk waits out), never as another error,
// and no handle is left open. Files longer than the first read always take a
// handle of the process; shorter ones need none where the ring has a table of
// its own.
TEST_F(FileBatchTest, ShortageOfHandlesIsSaidSo) {
    for (const bool long_files : {true, false}) {
        SCOPED_TRACE(long_files ? "longer than the first read" : "short");
        const auto size_of = [&](std::size_t k) { return (long_files ? READ_SIZE : 0) + k * 10; };
        names.clear();
        close_directory(dir);
        for (std::size_t k = 0; k < 40; ++k) {
            names.push_back("F" + std::to_string(k));
            write_file(root / names.back(), bytes_of(size_of(k), k));
        }
        const std::string why = start(64 * PAGE);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        const std::size_t before = open_descriptors();
        struct rlimit was;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
        struct rlimit few = was;
        few.rlim_cur = before + 12;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
        std::vector<FileStart> files = starts();
        const bool batched = open_file_starts(hold, files, file_batch_space(hold), READ_SIZE);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
        ASSERT_TRUE(batched);
        std::size_t opened = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (files[k].opened) {
                ++opened;
                const Outcome got = batch_outcome(files[k]);
                EXPECT_EQ(got.start + got.rest, bytes_of(size_of(k), k)) << names[k];
            } else {
                EXPECT_EQ(files[k].error.kind, HOST_SHORT_OF_HANDLES) << names[k];
                EXPECT_EQ(files[k].error.reason, std::strerror(EMFILE)) << names[k];
            }
        }
        EXPECT_GT(opened, 0u);
        if (long_files) {
            EXPECT_LT(opened, files.size());
        }
        close_all(files);
        EXPECT_EQ(open_descriptors(), before);
    }
}

} // namespace
