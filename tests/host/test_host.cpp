// How the tool meets the host: links, special files, unreadable entries,
// names the DOS form cannot carry, large directories and large files.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "content/crc16.h"
#include "content/strip_text.h"
#include "support.h"

namespace {

using HostTest = TwoTrees;

// A chain of depth directories of one name below top, with a file at the
// bottom. Made step by step from the working directory, so that its total
// length may pass the host's path limit.
#ifdef _WIN32
// Windows caps the working directory at MAX_PATH: there the chain is made
// through the "\\?\" form of its whole path, which has no such cap, and the
// C library's own calls, which pass that form on unchanged.
std::wstring chain_dir(const fs::path& top, const std::string& name, int depth) {
    std::wstring dir = L"\\\\?\\" + fs::absolute(top).lexically_normal().wstring();
    for (int k = 0; k < depth; ++k) {
        dir += L'\\' + fs::path(name).wstring();
    }
    return dir;
}

void make_chain(const fs::path& top, const std::string& name, int depth, const char* file,
                std::string_view bytes) {
    for (int k = 1; k <= depth; ++k) {
        ASSERT_EQ(_wmkdir(chain_dir(top, name, k).c_str()), 0);
    }
    const std::wstring path = chain_dir(top, name, depth) + L'\\' + fs::path(file).wstring();
    std::FILE* out = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

void remove_chain(const fs::path& top, const std::string& name, int depth, const char* file) {
    EXPECT_EQ(_wunlink((chain_dir(top, name, depth) + L'\\' + fs::path(file).wstring()).c_str()),
              0);
    for (int k = depth; k > 0; --k) {
        EXPECT_EQ(_wrmdir(chain_dir(top, name, k).c_str()), 0);
    }
}
#else
void make_chain(const fs::path& top, const std::string& name, int depth, const char* file,
                std::string_view bytes) {
    const fs::path was = fs::current_path();
    fs::current_path(top);
    for (int k = 0; k < depth; ++k) {
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(chdir(name.c_str()), 0);
    }
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::current_path(was);
}

void remove_chain(const fs::path& top, const std::string& name, int depth, const char* file) {
    const fs::path was = fs::current_path();
    fs::current_path(top);
    for (int k = 0; k < depth; ++k) {
        ASSERT_EQ(chdir(name.c_str()), 0);
    }
    EXPECT_EQ(unlink(file), 0);
    for (int k = 0; k < depth; ++k) {
        ASSERT_EQ(chdir(".."), 0);
        EXPECT_EQ(rmdir(name.c_str()), 0);
    }
    fs::current_path(was);
}
#endif

TEST_F(HostTest, LinkLoopIsNotEnteredAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "the C++ library makes no links on Windows";
#endif
    write_file(root / "A/SUB/F", "1");
    write_file(root / "B/SUB/F", "2");
    fs::create_directory_symlink("..", root / "A/SUB/UP");
    fs::create_directory_symlink("..", root / "B/SUB/UP");
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + "\\\n   \\SUB\n      * F\n",
                                           "cannot read " + a +
                                               "\\SUB\\UP: directory loop, not entered again\n"
                                               "cannot read " +
                                               b + "\\SUB\\UP: directory loop, not entered again\n",
                                           2}));
    EXPECT_EQ(
        run_tool({a}),
        (RunResult{"src: " + a +
                       "\n\\            \n  \\SUB         \n      F            "
                       "00000001D07200000001D072\n      \\UP          \n",
                   "cannot read " + a + "\\SUB\\UP: directory loop, not entered again\n", 2}));
}

#ifndef _WIN32 // FIFOs are POSIX's
TEST_F(HostTest, SpecialAndDanglingEntriesAreNeverJudged) {
    ASSERT_EQ(mkfifo((root / "A/PIPE").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((root / "B/PIPE").c_str(), 0644), 0);
    fs::create_symlink("nowhere", root / "A/LINK");
    write_file(root / "B/LINK", "");
    const std::string notices = "cannot read " + a + "\\LINK: No such file or directory\n" +
                                "cannot read " + a + "\\PIPE: not a regular file\n";
    const std::string both = notices + "cannot read " + b + "\\PIPE: not a regular file\n";
    // A dangling link lists as a file of size 0; neither FIFO is opened, so
    // nothing blocks, and each gets its notice.
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading, both, 2}));
    EXPECT_EQ(run_tool({"/a", a, b}), (RunResult{heading, both, 2}));
    EXPECT_EQ(run_tool({"/f", "/a", a, b}), (RunResult{heading, both, 2}));
    EXPECT_EQ(run_tool({a}),
              (RunResult{"src: " + a +
                             "\n\\            \n  LINK         000000000000000000000000\n"
                             "  PIPE         000000000000000000000000\n",
                         notices, 2}));
}
#endif

TEST_F(HostTest, UnreadableFileAndDirectoryGiveNotices) {
    write_file(root / "A/SECRET", "a");
    write_file(root / "B/SECRET", "a");
    write_file(root / "A/CLOSED/F", "x");
    write_file(root / "B/CLOSED/F", "x");
    fs::create_directories(root / "A/EMPTY");
    fs::create_directories(root / "B/EMPTY");
    const std::vector<fs::path> closed = {root / "A/SECRET", root / "A/CLOSED"};
    NobodyRun compared = run_tool_as_nobody({a, b}, root, closed);
    if (!compared.skip.empty()) {
        GTEST_SKIP() << compared.skip;
    }
    EXPECT_EQ(compared.result, (RunResult{heading + "\\\n   \\CLOSED\n      + F\n",
                                          "cannot read " + a + "\\SECRET: Permission denied\n" +
                                              "cannot read " + a + "\\CLOSED: Permission denied\n",
                                          2}));
    NobodyRun listed = run_tool_as_nobody({a}, root, closed);
    ASSERT_EQ(listed.skip, "");
    EXPECT_EQ(
        listed.result,
        (RunResult{"src: " + a + "\n\\            \n  SECRET       000000000000000000000000\n" +
                       "  \\CLOSED      \n  \\EMPTY       \n",
                   "cannot read " + a + "\\SECRET: Permission denied\n" + "cannot read " + a +
                       "\\CLOSED: Permission denied\n",
                   2}));
}

#ifndef _WIN32 // a Windows name cannot hold a backslash
TEST_F(HostTest, NameWithABackslashIsLeftOutWithANotice) {
    write_file(root / "A/one\\two", "x");
    write_file(root / "A/one", "x");
    write_file(root / "B/one", "x");
    EXPECT_EQ(run_tool({a, b}),
              (RunResult{heading, "cannot read " + a + "\\one\\two: name holds a backslash\n", 2}));
}
#endif

TEST_F(HostTest, Utf8NamesResolveCompareAndList) {
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; // "Japanese" in UTF-8
    const std::string han = "\xE4\xB8\xAD\xE6\x96\x87.txt";          // a Chinese name
    write_file(root / "A" / utf8_path(name) / utf8_path(han), "a\r\n");
    write_file(root / "B" / utf8_path(name) / utf8_path(han), "a\n");
    EXPECT_EQ(run_tool({a, b}),
              (RunResult{heading + "\\\n   \\" + name + "\n      = " + han + "\n", "", 1}));
    const std::string top = dos_path(root / "A" / utf8_path(name));
    EXPECT_EQ(run_tool({(root / "A" / utf8_path(name)).string() + "/"}),
              (RunResult{"src: " + top +
                             "\n\\            \n  \xE4\xB8\xAD\xE6\x96\x87  .txt "
                             "00000003867F00000002DC90\n",
                         "", 0}));
}

TEST_F(HostTest, HundredThousandEntries) {
    if (under_wine()) {
        GTEST_SKIP() << "wine looks each new name up case-insensitively through the whole "
                        "directory: making 200,000 files would take hours";
    }
    constexpr int COUNT = 100000;
    for (int k = 0; k < COUNT; ++k) {
        std::string name = "f" + std::to_string(k);
        for (const char* side : {"A", "B"}) {
            if (k == 54321 && side[0] == 'B') {
                continue;
            }
            std::ofstream touch(root / side / name);
            ASSERT_TRUE(touch);
        }
    }
    EXPECT_EQ(run_tool({"/f", a, b}), (RunResult{heading + "\\\n  - f54321\n", "", 1}));
}

TEST_F(HostTest, SizesBeyondFourGibibytesAreKept) {
    // Sparse files: 4 GiB + 1 byte against 1 byte agree in their low 32 bits.
    write_file(root / "A/BIG", "");
    write_file(root / "B/BIG", "x");
    fs::resize_file(root / "A/BIG", (std::uintmax_t{1} << 32) + 1);
    EXPECT_EQ(run_tool({"/f", a, b}), (RunResult{heading + "\\\n  * BIG\n", "", 1}));
    EXPECT_EQ(run_tool({"/f", a}),
              (RunResult{"src: " + a + "\n\\            \n  BIG          100000001\n", "", 0}));
}

#ifndef _WIN32 // /proc is POSIX's
// /proc gives its files' content a page at a time behind a size of 0: such a
// file ends at the read that returns nothing, not at the first short one.
TEST_F(HostTest, SizeZeroFilesAreReadToTheirEnd) {
    const fs::path proc = "/proc/kallsyms";
    struct stat st;
    std::string bytes = read_whole(proc);
    if (stat(proc.c_str(), &st) != 0 || st.st_size != 0 || bytes.size() < 300000) {
        GTEST_SKIP() << "no file of size 0 with long content at " << proc;
    }
    fs::create_symlink(proc, root / "A/K");
    write_file(root / "B/K", bytes);
    EXPECT_EQ(run_tool({"/a", a, b}), (RunResult{heading + "\\\n    K\n", "", 0}));

    std::string text = bytes;
    std::uint16_t raw_crc =
        crc16_update(bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()), 0);
    std::size_t kept = strip_text(reinterpret_cast<unsigned char*>(text.data()), text.size());
    std::uint16_t text_crc = crc16_update(kept, reinterpret_cast<unsigned char*>(text.data()), 0);
    char figures[64];
    std::snprintf(figures, sizeof figures, "%08zX%04X%08zX%04X", bytes.size(), raw_crc, kept,
                  text_crc);
    fs::remove(root / "B/K");
    EXPECT_EQ(
        run_tool({a}),
        (RunResult{"src: " + a + "\n\\            \n  K            " + figures + "\n", "", 0}));
}
#endif

#ifndef _WIN32 // a Windows name cannot hold a line break
// A name with a line break would put lines of its own into the report.
TEST_F(HostTest, NameWithALineBreakIsLeftOutWithANotice) {
    write_file(root / "A/X/only\n  * fake", "x");
    write_file(root / "A/Y/back\rover", "x");
    fs::create_directories(root / "B/X");
    fs::create_directories(root / "B/Y");
    EXPECT_EQ(run_tool({a, b}),
              (RunResult{heading,
                         "cannot read " + a + "\\X\\only\\n  * fake: name holds a line break\n" +
                             "cannot read " + a + "\\Y\\back\\rover: name holds a line break\n",
                         2}));
}
#endif

// The working directory matters only to a path that is relative to it.
TEST_F(HostTest, AbsolutePathsWorkWhenTheWorkingDirectoryIsGone) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps the working directory from being removed";
#endif
    write_file(root / "A/F", "1");
    write_file(root / "B/F", "2");
    fs::create_directories(root / "GONE");
    const fs::path was = fs::current_path();
    fs::current_path(root / "GONE");
    fs::remove(root / "GONE");
    RunResult absolute = run_tool({(root / "A").string(), (root / "B").string()});
    RunResult relative = run_tool({(root / "A").string(), "B"});
    RunResult drive_relative = run_tool({"C:"});
    fs::current_path(was);
    EXPECT_EQ(absolute, (RunResult{heading + "\\\n  * F\n", "", 1}));
    EXPECT_EQ(
        relative,
        (RunResult{"", "illegal path: B\ncannot read B: no current directory on its drive\n", 2}));
    EXPECT_EQ(drive_relative,
              (RunResult{
                  "", "illegal path: C:\ncannot read C:: no current directory on its drive\n", 2}));
}

TEST_F(HostTest, DotAgainstItsOwnFullPath) {
    const fs::path was = fs::current_path();
    fs::current_path(root / "A");
    RunResult r = run_tool({".", a});
    fs::current_path(was);
    EXPECT_EQ(r, (RunResult{"src: " + a + "\ndst: " + a + "\n", "same directory specified\n", 2}));
}

TEST_F(HostTest, HiddenFilesAreListed) {
    write_file(root / "A/.hidden", "x");
    fs::create_directories(root / "A/.git");
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + "\\\n  - .hidden\n  -\\.git\n", "", 1}));
}

// Deeper than any fixed table of 256 levels, and longer than the host's path
// limit: both walk to the bottom without a notice.
TEST_F(HostTest, DeepAndLongPathsAreWalkedWhole) {
    const std::string long_name(100, 'n');
#ifdef _WIN32
    // About 3,000 characters: far past MAX_PATH, and within the 4,096 bytes
    // of the POSIX path that wine makes of it.
    constexpr int LONG_DEPTH = 30;
#else
    constexpr int LONG_DEPTH = 45; // about 4,500 bytes of path
#endif
    constexpr int SHORT_DEPTH = 300;
    for (const char* side : {"A", "B"}) {
        make_chain(root / side, long_name, LONG_DEPTH, "F", side);
        make_chain(root / side, "s", SHORT_DEPTH, "G", side);
    }
    std::string expected = heading + "*";
    for (int k = 0; k < LONG_DEPTH; ++k) {
        expected += long_name + "\\";
    }
    expected += "F\n*";
    for (int k = 0; k < SHORT_DEPTH; ++k) {
        expected += "s\\";
    }
    expected += "G\n";
    EXPECT_EQ(run_tool({"/v", a, b}), (RunResult{expected, "", 1}));
    for (const char* side : {"A", "B"}) {
        remove_chain(root / side, long_name, LONG_DEPTH, "F");
        remove_chain(root / side, "s", SHORT_DEPTH, "G");
    }
}

} // namespace
