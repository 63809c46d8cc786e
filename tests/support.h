// Fixture trees in fresh temporary directories, and whole runs with their
// output captured.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "content/compare_files.h"
#include "engine/engine.h"

namespace fs = std::filesystem;

// The listing's figures by their definitions, written plainly, for the
// kernels and the walk to agree with: CRC-16/X-25 bit by bit, and the text
// of bytes (all but CR and ^Z).
std::uint16_t plain_crc(std::string_view bytes);
std::string plain_text(std::string_view bytes);

// A new empty directory under the system's temporary directory.
fs::path make_temp_dir();
void remove_tree(const fs::path& dir);

// std::tmpfile, but in the temporary directory on every host.
std::FILE* temp_file();

// A path from UTF-8 bytes. On Windows fs::path takes a narrow string in the
// C library's code page, not as UTF-8 (though string() gives UTF-8 back).
fs::path utf8_path(std::string_view bytes);

// Whether this Windows program runs under wine rather than Windows.
bool under_wine();

void write_file(const fs::path& path, std::string_view bytes);
std::string read_whole(const fs::path& path);

// A worked example's expected output, byte for byte, from the file of
// tests/golden/ that holds it, with its "@DIR1@" and "@DIR2@" replaced by the
// paths the run was given, as the tool shows them.
std::string golden_output(const std::string& file, const std::string& dir1,
                          const std::string& dir2 = "");

// "/tmp/x" as the tool shows it: "C:\tmp\x".
std::string dos_path(const fs::path& path);

// A command line as main receives it: the program's name, then args, with
// argv pointing into words and ending in a null.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
    int argc() const { return static_cast<int>(words.size()); }
};
CommandLine command_line(const std::string& program, const std::vector<std::string>& args);
#ifndef _WIN32
// The same for the built binary, behind the emulator's words where there is
// one (VEMRO_EMULATOR).
CommandLine binary_command_line(const std::string& binary, const std::vector<std::string>& args);
#endif

// A verdict's name, for readable failures.
const char* verdict_name(Verdict verdict);

// All that was written to a temporary file so far.
std::string read_stream_text(std::FILE* stream);

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

bool operator==(const RunResult& a, const RunResult& b);
void PrintTo(const RunResult& result, std::ostream* os);

// A run of the tool inside this process, streams captured. With report given,
// the report goes there instead (and out stays empty). threads is what
// VEMRO_THREADS would say; null chooses as the tool does.
RunResult run_tool(const std::vector<std::string>& args, std::FILE* report = nullptr,
                   const char* threads = nullptr);

// The settings the options /a, /s, /f and /v make; others are passed over.
Settings settings_for(const std::vector<std::string>& options);

// The walk alone, as the command line starts it, with the settings and limits
// run has: the heading lines, then the listing (path2 empty) or the
// comparison, its streams captured; merged, the messages go among the report.
RunResult run_walk(RunState& run, const std::string& path1, const std::string& path2,
                   bool merged = false);

// A run of the built binary in a child process, in the given working
// directory, with standard input from /dev/null (NUL on Windows).
RunResult run_binary(const std::vector<std::string>& args, const fs::path& cwd = fs::path());
// The same with the streams' bytes as they are: on Windows the line ends stay
// CR LF, where run_binary checks them and gives plain line feeds.
RunResult run_binary_bytes(const std::vector<std::string>& args, const fs::path& cwd = fs::path());

// A run as the unprivileged user 65534, so that permission bits count even for
// root. A forked child drops its privileges and runs the tool inside itself:
// once dropped it needs nothing of the checkout, which may sit in a folder that
// user cannot enter. Not root, the child runs as the current user. First every
// directory and file under root is opened to others (so that user reaches the
// whole tree), then each path of closed gets mode 0. skip tells why the run
// could not show what permission bits do: privileges cannot be dropped, the
// temporary directory is out of that user's reach, or a closed path still opens.
struct NobodyRun {
    RunResult result;
    std::string skip;
};

NobodyRun run_tool_as_nobody(const std::vector<std::string>& args, const fs::path& root,
                             const std::vector<fs::path>& closed);

// Two empty trees A and B in a fresh temporary directory, with the two lines
// every comparison report starts with.
struct TwoTrees : testing::Test {
    fs::path root;
    std::string a;
    std::string b;
    std::string heading;

    void SetUp() override;
    void TearDown() override { remove_tree(root); }
};

// What a run of the built binary in a child process is short of, and where
// its output goes. The limits are soft ones: an open or an allocation meets
// the soft limit, and memcheck refuses a change of the hard one.
struct LimitSpec {
    const char* threads = nullptr;   // VEMRO_THREADS; null: not set at all
    long long open_files = -1;       // RLIMIT_NOFILE; below 0: as it is
    long long address_space = -1;    // RLIMIT_AS, in bytes
    long long processes = -1;        // RLIMIT_NPROC, set after the drop to user 65534
    bool as_nobody = false;          // as user 65534 when root (root ignores RLIMIT_NPROC)
    fs::path open_tree{};            // with as_nobody: a tree first opened to others
    bool ignore_sigpipe = false;     // SIGPIPE ignored, as `trap '' PIPE` leaves it
    bool out_to_closed_pipe = false; // standard output a pipe nobody reads from
    int timeout_seconds = 120;       // then the child is killed
};

struct LimitedRun {
    RunResult result; // status: the exit status, or 128 + the signal that ended the child
    int signal = 0;   // the signal that ended the child, or 0
    std::string skip; // why the child could not be set up; then the tool did not run
};

// A run of the built binary in a forked child that sets the limits and the
// environment of wanted before it starts the binary, in cwd (the root when
// empty), standard input from /dev/null and its streams captured.
LimitedRun run_binary_limited(const std::vector<std::string>& args, const fs::path& cwd,
                              const LimitSpec& wanted);
