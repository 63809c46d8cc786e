// What only Windows has: drives with current directories of their own, names
// that ignore case, CR LF text streams, UTF-16 names, long paths, junctions.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "support.h"

namespace {

using WindowsTest = TwoTrees;

const fs::path SOURCE_DIR = VEMRO_SOURCE_DIR;

std::wstring long_form(const fs::path& path) {
    return L"\\\\?\\" + fs::absolute(path).lexically_normal().wstring();
}

// Under wine, drive Z: is the host's root: the Z: path of a C: path, for a
// second real drive. Empty on Windows itself.
std::string z_path(const fs::path& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto unix_name = kernel == nullptr ? nullptr
                                       : reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                                             GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (unix_name == nullptr) {
        return std::string();
    }
    char* name = unix_name(fs::absolute(path).lexically_normal().c_str());
    if (name == nullptr) {
        return std::string();
    }
    std::string z = "Z:" + std::string(name);
    HeapFree(GetProcessHeap(), 0, name);
    for (char& c : z) {
        if (c == '/') {
            c = '\\';
        }
    }
    return z;
}

// Sets the working directory, and a drive's own current directory (the
// "=X:" variable of the environment, as the command prompt keeps it), and
// restores both however the test ends.
struct DriveDirectories {
    fs::path saved = fs::current_path();
    std::wstring variable;
    DriveDirectories(const fs::path& cwd, char drive, const std::string& dir)
        : variable{L'=', static_cast<wchar_t>(drive), L':'} {
        fs::current_path(cwd);
        SetEnvironmentVariableW(variable.c_str(), utf8_path(dir).wstring().c_str());
    }
    ~DriveDirectories() {
        SetEnvironmentVariableW(variable.c_str(), nullptr);
        fs::current_path(saved);
    }
};

TEST_F(WindowsTest, NamesDifferingOnlyInCasePair) {
    write_file(root / "A/README.TXT", "text\r\n");
    write_file(root / "B/Readme.txt", "text\n");
    write_file(root / "A/same", "s");
    write_file(root / "B/SAME", "s");
    write_file(root / "A/Src/MAIN.C", "1");
    write_file(root / "B/SRC/main.c", "2");
    // Only ASCII letters fold: Greek alpha and ALPHA are two names.
    write_file(root / "A" / utf8_path("\xCE\xB1"), "a");
    write_file(root / "B" / utf8_path("\xCE\x91"), "a");
    EXPECT_EQ(run_tool({"/a", a, b}), (RunResult{heading + "\\\n"
                                                           "  = README.TXT\n"
                                                           "    same\n"
                                                           "  + \xCE\x91\n"
                                                           "  - \xCE\xB1\n"
                                                           "   \\Src\n"
                                                           "      * MAIN.C\n",
                                                 "", 1}));
    // The second tree's spelling when it comes first.
    EXPECT_EQ(run_tool({"/v", b, a}),
              (RunResult{"src: " + b + "\ndst: " + a +
                             "\n=Readme.txt\n-\xCE\x91 \n+\xCE\xB1 \n*SRC\\main.c\n",
                         "", 1}));
    // One directory in two letter cases is one directory.
    const std::string lower = dos_path(root / "a");
    EXPECT_EQ(run_tool({a, lower}),
              (RunResult{"src: " + a + "\ndst: " + lower + "\n", "same directory specified\n", 2}));
}

// Two names of one directory that differ only in case, where the file system
// keeps them apart (wine's Z: drive onto a POSIX directory, or NTFS with case
// sensitivity turned on): each pairs with its own spelling only.
TEST_F(WindowsTest, CaseTwinsInOneDirectory) {
    write_file(root / "A/f", "1");
    write_file(root / "B/f", "1");
    HANDLE twin = CreateFileW(long_form(root / "A/F").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_FLAG_POSIX_SEMANTICS, nullptr);
    if (twin == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "this file system makes no second name that differs only in case (error "
                     << GetLastError() << ")";
    }
    CloseHandle(twin);
    EXPECT_EQ(run_tool({"/a", a, b}), (RunResult{heading + "\\\n  - F\n    f\n", "", 1}));
}

// A failed open says what the walk is to do about it, and why.
TEST_F(WindowsTest, FailedOpensGiveTheirKindAndReason) {
    write_file(root / "A/F", "1");
    fs::create_directories(root / "A/SUB");
    std::string no_drive;
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'Z'; letter >= 'A' && no_drive.empty(); --letter) {
        if ((drives & (DWORD{1} << (letter - 'A'))) == 0) {
            no_drive = std::string(1, letter) + ":\\";
        }
    }
    ASSERT_FALSE(no_drive.empty()) << "every drive letter is taken";
    DirHandle dir;
    HostError error;
    ASSERT_TRUE(open_directory(a, dir, error)) << error.reason;
    enum Open { DIRECTORY, DIRECTORY_AT, FILE, FILE_AT };
    struct Case {
        Open open;
        std::string path; // the name inside A for the opens at A's handle
        HostFailure kind;
        std::string reason;
    };
    const std::string no_such = "No such file or directory";
    const Case cases[] = {
        {DIRECTORY, no_drive, HOST_NO_SUCH_DRIVE, ""},
        {DIRECTORY, no_drive + "SUB", HOST_NO_SUCH_DRIVE, ""},
        {DIRECTORY, a + "\\MISSING", HOST_FAILED, no_such},
        {DIRECTORY, a + "\\F", HOST_FAILED, "Not a directory"},
        {DIRECTORY_AT, "MISSING", HOST_FAILED, no_such},
        {DIRECTORY_AT, "F", HOST_FAILED, "Not a directory"},
        {FILE, no_drive + "F", HOST_FAILED, no_such},
        {FILE, a + "\\MISSING", HOST_FAILED, no_such},
        {FILE, a + "\\SUB", HOST_FAILED, "Is a directory"},
        {FILE, a + "\\NUL", HOST_FAILED, "not a regular file"}, // the device, in a path given whole
        {FILE_AT, "MISSING", HOST_FAILED, no_such},
        {FILE_AT, "SUB", HOST_FAILED, "Is a directory"},
    };
    for (const Case& c : cases) {
        // What a failure before left behind must not show through.
        error = HostError{HOST_SHORT_OF_HANDLES, "stale"};
        DirHandle opened;
        FileHandle file;
        bool done = false;
        switch (c.open) {
        case DIRECTORY:
            done = open_directory(c.path, opened, error);
            break;
        case DIRECTORY_AT:
            done = open_directory_at(dir, c.path, opened, error);
            break;
        case FILE:
            done = open_file(c.path, file, error);
            break;
        case FILE_AT:
            done = open_file_at(dir, c.path, file, error);
            break;
        }
        close_directory(opened);
        close_file(file);
        EXPECT_FALSE(done) << c.path;
        EXPECT_EQ(error.kind, c.kind) << c.path;
        EXPECT_EQ(error.reason, c.reason) << c.path;
    }
    close_directory(dir);
}

// Ctrl+C with the progress line drawn: the line is blanked where it stands,
// and the run ends as it would have without it.
TEST_F(WindowsTest, CtrlCBlanksTheProgressLineAndEnds) {
    struct Case {
        unsigned columns;
        std::string blanked;
    };
    const Case cases[] = {
        {0, ""}, // no line on show: nothing to blank
        {12, "\r" + std::string(12, ' ') + "\r"},
        {300, "\r" + std::string(300, ' ') + "\r"},
    };
    for (const Case& c : cases) {
        const fs::path line = root / ("line" + std::to_string(c.columns));
        std::wstring command = L"\"" + utf8_path(VEMRO_CTRL_C_CHILD).wstring() + L"\" \"" +
                               line.wstring() + L"\" " + std::to_wstring(c.columns);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // A console of its own, without a window: the event reaches it alone.
        ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process),
                  0)
            << GetLastError();
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(read_whole(line), "12 entries" + c.blanked) << c.columns << " columns";
        // Ended by the system's own handling: wine's ends with status 0.
        const DWORD control_c_exit = 0xC000013A;
        EXPECT_TRUE(status == control_c_exit || (under_wine() && status == 0))
            << c.columns << " columns: status " << status;
    }
}

TEST(Windows, WholeReportHasCrLfLineEnds) {
    const std::string top = dos_path(SOURCE_DIR);
    EXPECT_EQ(run_binary_bytes({"examples\\tree1", "examples\\tree2"}, SOURCE_DIR),
              (RunResult{golden_output("examples.windows.txt", top + "\\examples\\tree1",
                                       top + "\\examples\\tree2"),
                         "", 1}));
    EXPECT_EQ(run_binary_bytes({"examples\\missing"}, SOURCE_DIR),
              (RunResult{"",
                         "illegal path: examples\\missing\r\ncannot read " + dos_path(SOURCE_DIR) +
                             "\\examples\\missing: No such file or directory\r\n",
                         2}));
}

// Greek, CJK and an emoji: none is in any ANSI code page whole; the report's
// bytes are their UTF-8.
TEST_F(WindowsTest, NamesOutsideTheCodePage) {
    const std::string greek = "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC";
    const std::string cjk = "\xE6\xBC\xA2\xE5\xAD\x97";
    const std::string emoji = "\xF0\x9F\x98\x80";
    write_file(root / "A" / utf8_path(greek + ".TXT"), "1");
    write_file(root / "B" / utf8_path(greek + ".TXT"), "2");
    write_file(root / "A" / utf8_path(cjk) / "F", "1");
    write_file(root / "B" / utf8_path(emoji), "1");
    EXPECT_EQ(run_binary({a, b}),
              (RunResult{heading +
                             "\\\n"
                             "  * " +
                             greek + ".TXT\n  + " + emoji + "\n  -\\" + cjk + "\n",
                         "", 1}));
    EXPECT_EQ(run_binary({a}), (RunResult{"src: " + a + "\n\\            \n  " + greek +
                                              ".TXT 00000001D07200000001D072\n  \\" + cjk +
                                              "      \n      F            "
                                              "00000001D07200000001D072\n",
                                          "", 0}));
}

// Drive-relative paths resolve against each drive's own current directory;
// the same directory reached through two drives is one directory.
TEST_F(WindowsTest, DriveRelativePathsOnASecondDrive) {
    const std::string z_a = z_path(root / "A");
    const std::string z_b = z_path(root / "B");
    if (z_a.empty() || !fs::is_directory(utf8_path(z_a))) {
        GTEST_SKIP() << "no second drive that reaches the temporary directory (wine's Z:)";
    }
    write_file(root / "A/SUB/F", "1");
    write_file(root / "B/SUB/F", "2");
    DriveDirectories in(root / "B", 'Z', z_a);
    EXPECT_EQ(run_tool({"Z:", "C:"}),
              (RunResult{"src: " + z_a + "\ndst: " + b + "\n\\\n   \\SUB\n      * F\n", "", 1}));
    EXPECT_EQ(run_tool({"/v", "Z:SUB", "SUB"}),
              (RunResult{"src: " + z_a + "\\SUB\ndst: " + b + "\\SUB\n*F\n", "", 1}));
    EXPECT_EQ(run_tool({"Z:..\\B", "."}),
              (RunResult{"src: " + z_b + "\ndst: " + b + "\n", "same directory specified\n", 2}));
    EXPECT_EQ(run_binary({"Z:", "."}),
              (RunResult{"src: " + z_a + "\ndst: " + b + "\n\\\n   \\SUB\n      * F\n", "", 1}));
}

// Trees whose own paths pass MAX_PATH: reached through "\\?\", never shown so.
TEST_F(WindowsTest, PathsLongerThanMaxPath) {
    fs::path deep = root;
    for (int k = 0; k < 3; ++k) {
        deep /= std::string(100, static_cast<char>('p' + k));
        ASSERT_NE(CreateDirectoryW(long_form(deep).c_str(), nullptr), 0);
    }
    for (const char* side : {"A", "B"}) {
        ASSERT_NE(CreateDirectoryW(long_form(deep / side).c_str(), nullptr), 0);
        std::FILE* out = _wfopen(long_form(deep / side / "F").c_str(), L"wb");
        ASSERT_NE(out, nullptr);
        std::fputs(side, out);
        std::fclose(out);
    }
    const std::string long_a = dos_path(root) + "\\" + std::string(100, 'p') + "\\" +
                               std::string(100, 'q') + "\\" + std::string(100, 'r') + "\\A";
    const std::string long_b = long_a.substr(0, long_a.size() - 1) + "B";
    ASSERT_GT(long_a.size(), 300u);
    EXPECT_EQ(run_tool({long_a, long_b}),
              (RunResult{"src: " + long_a + "\ndst: " + long_b + "\n\\\n  * F\n", "", 1}));
    for (const char* side : {"A", "B"}) {
        EXPECT_NE(DeleteFileW(long_form(deep / side / "F").c_str()), 0);
        EXPECT_NE(RemoveDirectoryW(long_form(deep / side).c_str()), 0);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NE(RemoveDirectoryW(long_form(deep).c_str()), 0);
        deep = deep.parent_path();
    }
}

// A directory link back up the tree is followed once and then reported.
TEST_F(WindowsTest, DirectoryLinkLoop) {
    write_file(root / "A/SUB/F", "1");
    write_file(root / "B/SUB/F", "2");
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2; // unprivileged create
    for (const char* side : {"A", "B"}) {
        const fs::path link = root / side / "SUB/UP";
        BOOLEAN made = CreateSymbolicLinkW(link.c_str(), L"..", flags);
        DWORD error = GetLastError();
        if (made == 0 || !fs::is_directory(link / "SUB")) {
            GTEST_SKIP() << "no directory link made here (CreateSymbolicLinkW "
                         << (made == 0 ? "failed, error " + std::to_string(error)
                                       : std::string("succeeded, but made no link"))
                         << ")";
        }
    }
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + "\\\n   \\SUB\n      * F\n",
                                           "cannot read " + a +
                                               "\\SUB\\UP: directory loop, not entered again\n"
                                               "cannot read " +
                                               b + "\\SUB\\UP: directory loop, not entered again\n",
                                           2}));
}

} // namespace
#endif
