// Whole runs of the built binary on trees that push it: huge directories and
// files, link loops, entries that are no regular files, unreadable entries,
// /proc files whose status gives no size, and names the report cannot carry or
// must carry byte for byte. Whatever the tree: the run ends, nothing is called
// identical that was not compared in full, every entry left out has its
// notice, and trouble gives status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "support.h"

namespace {

using StressTest = TwoTrees;

std::string notice(const std::string& path, const std::string& reason) {
    return "cannot read " + path + ": " + reason + "\n";
}

// The 24 figures of a listing line: raw size and CRC, then both once CR and
// ^Z are removed.
std::string figures(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (c != '\r' && c != '\x1a') {
            text += c;
        }
    }
    char line[64];
    std::snprintf(line, sizeof line, "%08" PRIX64 "%04X%08" PRIX64 "%04X",
                  static_cast<std::uint64_t>(bytes.size()), plain_crc(bytes),
                  static_cast<std::uint64_t>(text.size()), plain_crc(text));
    return line;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// A file's line in a listing, one level below the top: the name split at its
// first dot into columns of 8 and 4.
std::string listing_line(const std::string& name, const std::string& figures) {
    std::size_t dot = name.find('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return "  " + padded(name.substr(0, dot), 8) + padded(ext, 4) + " " + figures + "\n";
}

const std::string NO_FIGURES(24, '0');

// Empty files made without the buffering of a stream: many of them.
void make_empty_file(const fs::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

TEST_F(StressTest, TwoHundredThousandEntriesWithOneDiffering) {
    constexpr int COUNT = 200000;
    constexpr int ODD = 123457;
    for (int k = 0; k < COUNT; ++k) {
        const std::string name = "e" + std::to_string(k);
        if (k == ODD) {
            write_file(root / "A" / name, "1");
            write_file(root / "B" / name, "2");
            continue;
        }
        make_empty_file(root / "A" / name);
        make_empty_file(root / "B" / name);
    }
    EXPECT_EQ(run_binary({a, b}), (RunResult{heading + "\\\n  * e123457\n", "", 1}));
}

TEST_F(StressTest, TwoLinkLoopsInOneDirectory) {
    for (const char* side : {"A", "B"}) {
        write_file(root / side / "SUB/F", side);
        fs::create_directory_symlink(".", root / side / "SUB/SELF");
        fs::create_directory_symlink("..", root / side / "SUB/UP");
    }
    const std::string loop = "directory loop, not entered again";
    EXPECT_EQ(run_binary({a, b}),
              (RunResult{heading + "\\\n   \\SUB\n      * F\n",
                         notice(a + "\\SUB\\SELF", loop) + notice(b + "\\SUB\\SELF", loop) +
                             notice(a + "\\SUB\\UP", loop) + notice(b + "\\SUB\\UP", loop),
                         2}));
    EXPECT_EQ(run_binary({a}),
              (RunResult{"src: " + a + "\n\\            \n  \\SUB         \n    " +
                             listing_line("F", figures("A")) +
                             "      \\SELF        \n      \\UP          \n",
                         notice(a + "\\SUB\\SELF", loop) + notice(a + "\\SUB\\UP", loop), 2}));
}

// Guards against a walk that goes through the same directory again by way of
// other links: the first time the walk meets it (in report order) it enters
// it, every other time it gives the loop notice. The report is the same at
// every thread count, whichever link a worker met first.
TEST_F(StressTest, DirectoryMetAgainThroughAnotherLinkIsNotEnteredAgain) {
    for (const char* side : {"A", "B"}) {
        write_file(root / side / "real/F", "f");
        write_file(root / side / "real/sub/G", "g");
        fs::create_directory_symlink("real", root / side / "alias");
        fs::create_directories(root / side / "more");
        fs::create_directory_symlink("../real", root / side / "more/again");
    }
    write_file(root / "B/real/sub/G", "h");
    const std::string loop = "directory loop, not entered again";
    const RunResult listed{"src: " + a + "\n\\            \n  \\alias       \n    " +
                               listing_line("F", figures("f")) + "      \\sub         \n        " +
                               listing_line("G", figures("g")) + "  \\more        \n" +
                               "      \\again       \n  \\real        \n",
                           notice(a + "\\more\\again", loop) + notice(a + "\\real", loop), 2};
    const RunResult compared{heading + "\\\n   \\alias\n       \\sub\n          * G\n",
                             notice(a + "\\more\\again", loop) + notice(b + "\\more\\again", loop) +
                                 notice(a + "\\real", loop) + notice(b + "\\real", loop),
                             2};
    for (const char* threads : {"1", "2", "16"}) {
        SCOPED_TRACE(std::string("VEMRO_THREADS=") + threads);
        EXPECT_EQ(run_tool({a}, nullptr, threads), listed);
        EXPECT_EQ(run_tool({a, b}, nullptr, threads), compared);
    }
}

// Guards against a directory read ahead before the walk knows it is met
// again: the top's runs of entries are judged before "a" is listed, so "z"
// is first met at the top, and read ahead with all below it, though the walk
// enters it first through "a/deep/link". What was read ahead is let go.
TEST_F(StressTest, DirectoryReadAheadThenMetEarlierThroughALink) {
    write_file(root / "A/z/F", "f");
    for (int k = 0; k < 40; ++k) {
        write_file(root / "A/z" / ("s" + std::to_string(k)) / "G", "g");
    }
    fs::create_directories(root / "A/a/deep");
    fs::create_directory_symlink("../../z", root / "A/a/deep/link");
    std::string out = "src: " + a + "\n\\            \n  \\a           \n      \\deep        \n" +
                      "          \\link        \n              " +
                      listing_line("F", figures("f")).substr(2);
    std::vector<std::string> names;
    for (int k = 0; k < 40; ++k) {
        names.push_back("s" + std::to_string(k));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        out += "              \\" + padded(name, 12) + "\n                  " +
               listing_line("G", figures("g")).substr(2);
    }
    out += "  \\z           \n";
    const RunResult expected{out, notice(a + "\\z", "directory loop, not entered again"), 2};
    for (const char* threads : {"1", "2", "16"}) {
        SCOPED_TRACE(std::string("VEMRO_THREADS=") + threads);
        for (int run = 0; run < 5; ++run) {
            EXPECT_EQ(run_tool({a}, nullptr, threads), expected);
        }
    }
}

// The listing of SIBLINGS directories each holding a file and a link to every
// other one, as a walk that enters each directory once gives it.
RunResult siblings_listing(const std::string& top, int count) {
    RunResult expected{"src: " + top + "\n\\            \n", "", 2};
    std::vector<bool> walked(static_cast<std::size_t>(count), false);
    const std::string loop = "directory loop, not entered again";
    auto visit = [&](auto& self, int dir, const std::string& path, const std::string& name,
                     std::size_t depth) -> void {
        expected.out += std::string(4 * depth - 2, ' ') + "\\" + padded(name, 12) + "\n";
        if (walked[static_cast<std::size_t>(dir)]) {
            expected.err += notice(path, loop);
            return;
        }
        walked[static_cast<std::size_t>(dir)] = true;
        expected.out += std::string(4 * depth + 2, ' ') +
                        listing_line("F", figures("D" + std::to_string(dir))).substr(2);
        for (int other = 0; other < count; ++other) {
            if (other != dir) {
                const std::string link = "L" + std::to_string(other);
                self(self, other, path + "\\" + link, link, depth + 1);
            }
        }
    };
    for (int dir = 0; dir < count; ++dir) {
        const std::string name = "D" + std::to_string(dir);
        visit(visit, dir, top + "\\" + name, name, 1);
    }
    return expected;
}

// Guards against a walk without end on a pseudo-file system such as /sys,
// where directories link to each other sideways: with each of 7 directories
// linking to the 6 others the walk went down every order of them (95,902
// lines); now it enters each once.
TEST_F(StressTest, DirectoriesLinkedSidewaysAreEachWalkedOnce) {
    constexpr int COUNT = 7;
    for (int dir = 0; dir < COUNT; ++dir) {
        const fs::path path = root / "A" / ("D" + std::to_string(dir));
        write_file(path / "F", "D" + std::to_string(dir));
        for (int other = 0; other < COUNT; ++other) {
            if (other != dir) {
                fs::create_directory_symlink("../D" + std::to_string(other),
                                             path / ("L" + std::to_string(other)));
            }
        }
    }
    RunResult expected = siblings_listing(a, COUNT);
    for (const char* threads : {"1", "2", "16"}) {
        SCOPED_TRACE(std::string("VEMRO_THREADS=") + threads);
        EXPECT_EQ(run_tool({a}, nullptr, threads), expected);
    }
}

// Entries that can never be judged as files. An entry of the kind is made in
// B, and in A too when both_sides; otherwise A holds an empty file of the name,
// which must not be called identical to it.
enum class OddKind { DANGLING_LINK, LINK_TO_ITSELF, FIFO, LINK_TO_DEVICE, SOCKET };

struct OddEntry {
    const char* label;
    OddKind kind;
    bool both_sides;
    const char* reason;
};

// Makes the entry; returns why it cannot be made here, or nothing.
std::string make_odd_entry(OddKind kind, const fs::path& path) {
    switch (kind) {
    case OddKind::DANGLING_LINK:
        fs::create_symlink("nowhere", path);
        return "";
    case OddKind::LINK_TO_ITSELF:
        fs::create_symlink(path.filename(), path);
        return "";
    case OddKind::FIFO:
        return mkfifo(path.c_str(), 0644) == 0 ? ""
                                               : std::string("mkfifo: ") + std::strerror(errno);
    case OddKind::LINK_TO_DEVICE:
        if (!fs::is_character_file("/dev/zero")) {
            return "no /dev/zero here";
        }
        fs::create_symlink("/dev/zero", path);
        return "";
    case OddKind::SOCKET: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path) {
            return "the path is too long for a Unix socket";
        }
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) {
            return std::string("no Unix socket here: ") + std::strerror(errno);
        }
        int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        int error = errno;
        close(fd);
        return bound == 0 ? "" : std::string("cannot bind a Unix socket: ") + std::strerror(error);
    }
    }
    return "unknown kind";
}

void PrintTo(const OddEntry& odd, std::ostream* os) {
    *os << odd.label;
}

struct OddEntryTest : TwoTrees, testing::WithParamInterface<OddEntry> {};

TEST_P(OddEntryTest, GetsANoticeAndNoVerdict) {
    const OddEntry& odd = GetParam();
    const std::string made = make_odd_entry(odd.kind, root / "B/ENTRY");
    if (!made.empty()) {
        GTEST_SKIP() << made;
    }
    if (odd.both_sides) {
        ASSERT_EQ(make_odd_entry(odd.kind, root / "A/ENTRY"), "");
    } else {
        write_file(root / "A/ENTRY", "");
    }
    const std::string notices = (odd.both_sides ? notice(a + "\\ENTRY", odd.reason) : "") +
                                notice(b + "\\ENTRY", odd.reason);
    // With /a a false "identical" would show as a line.
    EXPECT_EQ(run_binary({"/a", a, b}), (RunResult{heading, notices, 2}));
    EXPECT_EQ(run_binary({"/f", "/a", a, b}), (RunResult{heading, notices, 2}));
    const std::string top = "src: " + b + "\n\\            \n";
    EXPECT_EQ(run_binary({b}), (RunResult{top + listing_line("ENTRY", NO_FIGURES),
                                          notice(b + "\\ENTRY", odd.reason), 2}));
    EXPECT_EQ(run_binary({"/f", b}), (RunResult{top + listing_line("ENTRY", "00000000"),
                                                notice(b + "\\ENTRY", odd.reason), 2}));
}

const char* NOT_REGULAR = "not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddEntryTest,
    testing::Values(OddEntry{"DanglingLink", OddKind::DANGLING_LINK, false,
                             "No such file or directory"},
                    OddEntry{"LinkToItself", OddKind::LINK_TO_ITSELF, false,
                             "Too many levels of symbolic links"},
                    OddEntry{"Fifo", OddKind::FIFO, true, NOT_REGULAR},
                    OddEntry{"LinkToDevZero", OddKind::LINK_TO_DEVICE, true, NOT_REGULAR},
                    OddEntry{"UnixSocket", OddKind::SOCKET, true, NOT_REGULAR}),
    [](const testing::TestParamInfo<OddEntry>& info) { return std::string(info.param.label); });

// Whether the process sleeps in an open: /proc/PID/syscall shows the number of
// the call a sleeping process is in, and "running" as soon as it is woken.
bool sleeps_in_open(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number)) {
        return false;
    }
#ifdef SYS_open
    if (number == SYS_open) {
        return true;
    }
#endif
    return number == SYS_openat;
}

// A FIFO with a writer waiting in open() for a reader: opening the FIFO to
// read it, even without blocking, lets the writer go.
TEST_F(StressTest, FifoWithAWaitingWriterIsNeverOpened) {
#ifdef VEMRO_EMULATOR
    GTEST_SKIP() << "under qemu-user /proc/PID/syscall shows the host's system calls";
#endif
    long own_call = -1;
    if (!(std::ifstream("/proc/self/syscall") >> own_call)) {
        GTEST_SKIP() << "no /proc/PID/syscall to see the writer wait";
    }
    const fs::path fifo = root / "A/PIPE";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    write_file(root / "B/PIPE", "");
    std::fflush(nullptr);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
#endif
        int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    int wait_status = 0;
    bool ended = false;
    while (!sleeps_in_open(writer) && !ended) {
        ended = waitpid(writer, &wait_status, WNOHANG) == writer;
        sched_yield();
    }
    ASSERT_FALSE(ended) << "the writer ended before it waited";

    const std::string pipe_notice = notice(a + "\\PIPE", NOT_REGULAR);
    const std::string top = "src: " + a + "\n\\            \n";
    const std::vector<std::pair<std::vector<std::string>, RunResult>> runs = {
        {{"/a", a, b}, {heading, pipe_notice, 2}},
        {{"/f", "/a", a, b}, {heading, pipe_notice, 2}},
        {{a}, {top + listing_line("PIPE", NO_FIGURES), pipe_notice, 2}},
        {{"/f", a}, {top + listing_line("PIPE", "00000000"), pipe_notice, 2}},
    };
    for (const auto& [args, expected] : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(run_binary(args), expected);
        EXPECT_TRUE(sleeps_in_open(writer)) << "the run opened the FIFO and let the writer go";
    }

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(waitpid(writer, &wait_status, 0), writer);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    close(reader);
}

// As user 65534, among pairs enough to be opened together: files unreadable
// on either side or both get their notices in walk order, and the others
// their verdicts.
TEST_F(StressTest, UnreadableFilesAmongOthersGiveTheirNotices) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"same", "same"}, {"one", "two"}, {"a\r\n", "a\n"},   {"x", "x"},
        {"y", "y"},       {"z", "z"},     {"long", "longer"}, {"", ""}};
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        write_file(root / "A" / ("F" + std::to_string(k)), pairs[k].first);
        write_file(root / "B" / ("F" + std::to_string(k)), pairs[k].second);
    }
    const std::vector<fs::path> closed = {root / "A/F1", root / "B/F3", root / "A/F5",
                                          root / "B/F5"};
    NobodyRun full = run_tool_as_nobody({"/a", a, b}, root, closed);
    if (!full.skip.empty()) {
        GTEST_SKIP() << full.skip;
    }
    const std::string denied = "Permission denied";
    EXPECT_EQ(full.result, (RunResult{heading + "\\\n    F0\n  = F2\n    F4\n  * F6\n    F7\n",
                                      notice(a + "\\F1", denied) + notice(b + "\\F3", denied) +
                                          notice(a + "\\F5", denied),
                                      2}));
    NobodyRun listed = run_tool_as_nobody({a}, root, closed);
    ASSERT_EQ(listed.skip, "");
    std::string lines;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const bool unreadable = k == 1 || k == 5;
        lines += listing_line("F" + std::to_string(k),
                              unreadable ? NO_FIGURES : figures(pairs[k].first));
    }
    EXPECT_EQ(listed.result,
              (RunResult{"src: " + a + "\n\\            \n" + lines,
                         notice(a + "\\F1", denied) + notice(a + "\\F5", denied), 2}));
}

// As user 65534: a file unreadable on the second side only (the first is
// already open when the second fails) and a directory unreadable on both.
TEST_F(StressTest, UnreadableFileAndDirectoryOnEitherSide) {
    for (const char* side : {"A", "B"}) {
        write_file(root / side / "SECRET", "a");
        write_file(root / side / "CLOSED/F", "x");
    }
    const std::vector<fs::path> closed = {root / "B/SECRET", root / "A/CLOSED", root / "B/CLOSED"};
    const std::string denied = "Permission denied";
    const std::string dir_notices = notice(a + "\\CLOSED", denied) + notice(b + "\\CLOSED", denied);
    NobodyRun full = run_tool_as_nobody({"/a", a, b}, root, closed);
    if (!full.skip.empty()) {
        GTEST_SKIP() << full.skip;
    }
    EXPECT_EQ(full.result, (RunResult{heading, notice(b + "\\SECRET", denied) + dir_notices, 2}));
    // By size alone the file is judged without being read.
    NobodyRun fast = run_tool_as_nobody({"/f", a, b}, root, closed);
    ASSERT_EQ(fast.skip, "");
    EXPECT_EQ(fast.result, (RunResult{heading, dir_notices, 2}));
}

TEST_F(StressTest, FiveGibibyteSparsePairDifferingInTheLastByte) {
    constexpr std::uintmax_t SIZE = std::uintmax_t{5} << 30;
    write_file(root / "A/BIG", "");
    write_file(root / "B/BIG", "");
    fs::resize_file(root / "A/BIG", SIZE);
    fs::resize_file(root / "B/BIG", SIZE - 1);
    std::ofstream(root / "B/BIG", std::ios::binary | std::ios::app) << 'x';
    ASSERT_EQ(fs::file_size(root / "B/BIG"), SIZE);
    struct stat st;
    ASSERT_EQ(stat((root / "B/BIG").c_str(), &st), 0);
    if (st.st_blocks > 2048 * 8) {
        GTEST_SKIP() << "no sparse files here";
    }
    EXPECT_EQ(run_binary({a, b}), (RunResult{heading + "\\\n  * BIG\n", "", 1}));
    // Equal sizes: by size alone nothing differs.
    EXPECT_EQ(run_binary({"/f", a, b}), (RunResult{heading, "", 0}));
    EXPECT_EQ(run_binary({"/f", "/a", a, b}), (RunResult{heading + "\\\n    BIG\n", "", 0}));
}

// A /proc file whose status gives size 0 though it has content, and whose
// content holds still (read twice alike). Files longer than one read first.
bool pick_proc_file(fs::path& picked, std::string& content) {
    for (const char* candidate : {"/proc/kallsyms", "/proc/crypto", "/proc/version"}) {
        std::error_code error;
        if (fs::file_size(candidate, error) != 0 || error) {
            continue;
        }
        std::string first = read_whole(candidate);
        if (!first.empty() && read_whole(candidate) == first) {
            picked = candidate;
            content = first;
            return true;
        }
    }
    return false;
}

TEST_F(StressTest, LinkToAProcFileOfSizeZeroIsReadWhole) {
    fs::path source;
    std::string content;
    if (!pick_proc_file(source, content)) {
        GTEST_SKIP() << "no /proc file of size 0 with content";
    }
    fs::create_symlink(source, root / "A/PROC");
    write_file(root / "B/PROC", content);
    const RunResult compared = run_binary({"/a", a, b});
    const RunResult listed = run_binary({a});
    if (read_whole(source) != content) {
        GTEST_SKIP() << source << " changed during the runs";
    }
    SCOPED_TRACE(source);
    EXPECT_EQ(compared, (RunResult{heading + "\\\n    PROC\n", "", 0}));
    EXPECT_EQ(listed, (RunResult{"src: " + a + "\n\\            \n" +
                                     listing_line("PROC", figures(content)),
                                 "", 0}));
}

// Names as the host holds them. One with a line break cannot stand on a report
// line: it is left out with a notice that shows the break as \n or \r. Any
// other is compared and listed byte for byte.
struct NameCase {
    const char* label;
    std::string name;
    std::string shown; // in the notice; empty when the name is kept
    bool directory;    // made as a directory holding a file, else as a file
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

struct NameTest : TwoTrees, testing::WithParamInterface<NameCase> {};

bool make_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

TEST_P(NameTest, IsLeftOutWithANoticeOrKeptByteForByte) {
    const NameCase& c = GetParam();
    const fs::path in_a = c.directory ? root / "A" / c.name / "F" : root / "A" / c.name;
    const fs::path in_b = c.directory ? root / "B" / c.name / "F" : root / "B" / c.name;
    if (c.directory) {
        fs::create_directory(root / "A" / c.name);
        fs::create_directory(root / "B" / c.name);
    }
    if (!make_file(in_a, "1")) {
        GTEST_SKIP() << "the host takes no such name";
    }
    ASSERT_TRUE(make_file(in_b, "2"));
    const std::string top = "src: " + a + "\n\\            \n";
    if (!c.shown.empty()) {
        const std::string reason = "name holds a line break";
        EXPECT_EQ(run_binary({a, b}),
                  (RunResult{
                      heading,
                      notice(a + "\\" + c.shown, reason) + notice(b + "\\" + c.shown, reason), 2}));
        EXPECT_EQ(run_binary({a}), (RunResult{top, notice(a + "\\" + c.shown, reason), 2}));
        return;
    }
    EXPECT_EQ(run_binary({a, b}), (RunResult{heading + "\\\n  * " + c.name + "\n", "", 1}));
    EXPECT_EQ(run_binary({a}), (RunResult{top + listing_line(c.name, figures("1")), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    testing::Values(NameCase{"LineFeed", "a\nb", "a\\nb", false},
                    NameCase{"CarriageReturnInADirectory", "a\rb", "a\\rb", true},
                    NameCase{"CrLfAtTheEnd", "end\r\n", "end\\r\\n", false},
                    NameCase{"Tab", "a\tb.t\tx", "", false},
                    NameCase{"InvalidUtf8", "\xff\xfe\x80.\xc3", "", false},
                    NameCase{"TwoHundredFiftyFiveBytes", std::string(251, 'n') + ".txt", "",
                             false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

} // namespace
