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

#include "support.h"

namespace {

constexpr std::size_t PAGE = 4096;

// What became of one file: its open, its first read of want bytes, and the
// rest as read_file reads it on.
struct Outcome {
    bool opened = false;
    HostFailure kind = HOST_FAILED;
    std::string reason;
    std::int64_t size = -1;
    std::string start;
    bool start_failed = false;
    std::string rest;
};

bool operator==(const Outcome& x, const Outcome& y) {
    return x.opened == y.opened && x.kind == y.kind && x.reason == y.reason && x.size == y.size &&
           x.start == y.start && x.start_failed == y.start_failed && x.rest == y.rest;
}

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{opened " << o.opened << ", kind " << o.kind << ", reason \"" << o.reason << "\", size "
        << o.size << ", start " << o.start.size() << " bytes" << (o.start_failed ? " (failed)" : "")
        << ", rest " << o.rest.size() << " bytes}";
}

// The want of the batch: the least of first and the size at the open, or a
// page where that size is 0.
std::size_t want_of(std::int64_t size, std::size_t first) {
    if (size <= 0) {
        return std::min(first, PAGE);
    }
    return std::min<std::size_t>(static_cast<std::size_t>(size), first);
}

std::string read_rest(FileHandle& file) {
    std::string rest;
    std::string piece(READ_SIZE, '\0');
    std::string reason;
    for (;;) {
        std::int64_t got = read_file(
            file, std::span(reinterpret_cast<unsigned char*>(piece.data()), READ_SIZE), reason);
        if (got <= 0) {
            return rest;
        }
        rest.append(piece, 0, static_cast<std::size_t>(got));
    }
}

Outcome plain_outcome(const DirHandle& dir, const std::string& name, std::size_t first) {
    Outcome outcome;
    FileHandle file;
    HostError error;
    outcome.opened = open_file_at(dir, name, file, error);
    if (!outcome.opened) {
        outcome.kind = error.kind;
        outcome.reason = error.reason;
        return outcome;
    }
    outcome.size = file.size;
    std::string bytes(want_of(file.size, first), '\0');
    std::string reason;
    std::int64_t got = read_file(
        file, std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()), reason);
    outcome.start_failed = got < 0;
    if (got >= 0) {
        outcome.start = bytes.substr(0, static_cast<std::size_t>(got));
        outcome.rest = read_rest(file);
    }
    close_file(file);
    return outcome;
}

// The same from a file of a batch, read on from where the batch left it.
Outcome batch_outcome(FileStart& start) {
    Outcome outcome;
    outcome.opened = start.opened;
    if (!start.opened) {
        outcome.kind = start.error.kind;
        outcome.reason = start.error.reason;
        return outcome;
    }
    outcome.size = start.file.size;
    outcome.start_failed = start.read_failed;
    if (!start.read_failed) {
        if (start.bytes != nullptr) {
            outcome.start.assign(reinterpret_cast<const char*>(start.bytes),
                                 static_cast<std::size_t>(start.file.position));
        }
        outcome.rest = read_rest(start.file);
    }
    return outcome;
}

void close_all(std::vector<FileStart>& files) {
    for (FileStart& file : files) {
        close_file(file.file);
    }
}

struct FileBatchTest : testing::Test {
    fs::path root;
    DirHandle dir;
    FileBatchHold hold{nullptr, end_file_batches};
    std::vector<std::string> names;

    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override {
        close_directory(dir);
        hold.reset();
        remove_tree(root);
    }

    // Empty when batches run here: then the directory is open and the
    // batch machinery has space bytes.
    std::string start(std::size_t space, const fs::path& where = fs::path()) {
        HostError error;
        if (!open_directory(dos_path(where.empty() ? root : where), dir, error)) {
            return "cannot open the directory: " + error.reason;
        }
        if (!start_file_batches(hold, space)) {
            return "no batches on this host or kernel";
        }
        return "";
    }

    std::vector<FileStart> starts() const {
        std::vector<FileStart> files(names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            files[k].dir = &dir;
            files[k].name = names[k].c_str();
        }
        return files;
    }

    // Each file of a batch of names against the plain calls; the starts are
    // read into space.
    void expect_as_plain(std::span<unsigned char> space, std::size_t first) {
        std::vector<FileStart> files = starts();
        ASSERT_TRUE(open_file_starts(hold, files, space, first));
        for (std::size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(names[k]);
            FileStart& file = files[k];
            if (file.bytes != nullptr) {
                const std::size_t offset = static_cast<std::size_t>(file.bytes - space.data());
                EXPECT_EQ(offset % PAGE, 0u);
                EXPECT_LE(offset + static_cast<std::size_t>(file.file.position), space.size());
            }
            const bool ended = file.ended;
            const bool unread = file.opened && file.bytes == nullptr && !file.read_failed;
            const Outcome batched = batch_outcome(file);
            if (ended) {
                EXPECT_EQ(batched.rest, "") << "ended, yet there was more";
            }
            Outcome plain = plain_outcome(dir, names[k], first);
            if (unread) {
                // No room: all of it is read on from the start.
                plain.rest = plain.start + plain.rest;
                plain.start.clear();
            }
            EXPECT_TRUE(batched == plain)
                << testing::PrintToString(batched) << " against " << testing::PrintToString(plain);
        }
        close_all(files);
    }
};

std::string bytes_of(std::size_t size, std::size_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>((k * 131 + seed * 7 + k / 251) & 0xFF);
    }
    return bytes;
}

// More files than the ring takes at once, of every size around a page and a
// piece: each is read up to its size or the first piece, and read_file goes
// on from there.
TEST_F(FileBatchTest, StartsAreWhatPlainReadsGive) {
    const std::size_t sizes[] = {0,
                                 1,
                                 100,
                                 PAGE - 1,
                                 PAGE,
                                 PAGE + 1,
                                 READ_SIZE - 1,
                                 READ_SIZE,
                                 READ_SIZE + 1,
                                 3 * READ_SIZE + 5};
    std::size_t space_needed = 0;
    for (std::size_t k = 0; k < 100; ++k) {
        const std::size_t size = sizes[k % std::size(sizes)];
        names.push_back("F" + std::to_string(k));
        write_file(root / names.back(), bytes_of(size, k));
        space_needed +=
            (want_of(static_cast<std::int64_t>(size), READ_SIZE) + PAGE - 1) / PAGE * PAGE;
    }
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
        EXPECT_EQ(files[k].ended, sizes[k % std::size(sizes)] <= READ_SIZE) << names[k];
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
