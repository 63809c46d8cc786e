// Names on a terminal: control characters in what reaches a terminal show
// as "?", so that a tree's names cannot move the cursor or send the
// terminal commands; files and pipes get every byte as it is.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cli/run.h"
#include "support.h"

namespace {

// A pseudo-terminal that passes bytes as they are (no CR before LF).
struct RawTerminal {
    int master = -1;
    std::FILE* slave = nullptr;

    RawTerminal() {
        int slave_fd = -1;
        if (openpty(&master, &slave_fd, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        struct termios mode {};
        tcgetattr(slave_fd, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave_fd, TCSANOW, &mode);
        slave = fdopen(slave_fd, "w");
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~RawTerminal() {
        if (slave != nullptr) {
            std::fclose(slave);
        }
        if (master >= 0) {
            close(master);
        }
    }
    std::string received() const {
        std::string bytes;
        char piece[4096];
        for (;;) {
            ssize_t got = read(master, piece, sizeof piece);
            if (got <= 0) {
                return bytes;
            }
            bytes.append(piece, static_cast<std::size_t>(got));
        }
    }
};

struct TerminalTest : TwoTrees {};

TEST_F(TerminalTest, ControlCharactersInNamesShowAsQuestionMarks) {
    const std::string backspaced = "bad\b\b\bgood";
    const std::string titled = "x\x1b]0;owned\x07";
    write_file(root / "A" / backspaced, "1");
    write_file(root / "A" / titled, "2");
    ASSERT_EQ(mkfifo((root / "A/p\x1b[2J").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "B/p\x1b[2J").c_str(), 0600), 0);
    const std::string lines = "\\\n  - " + backspaced + "\n  - " + titled + "\n";
    const std::string notice = "cannot read " + a + "\\p\x1b[2J: not a regular file\n" +
                               "cannot read " + b + "\\p\x1b[2J: not a regular file\n";
    const auto safe = [](std::string text) {
        for (char& c : text) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) {
                c = '?';
            }
        }
        return text;
    };
    ASSERT_EQ(safe(lines), "\\\n  - bad???good\n  - x?]0;owned?\n");

    // Into files: the bytes as they are.
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + lines, notice, 2}));

    // On terminals, both streams.
    RawTerminal out;
    RawTerminal err;
    ASSERT_TRUE(out.slave != nullptr && err.slave != nullptr);
    CommandLine line = command_line("vemro", {a, b});
    RunState run;
    run.output.out = out.slave;
    run.output.err = err.slave;
    run.output.progress_delay = std::chrono::hours(1);
    int status = run_vemro(line.argc(), line.argv.data(), run, nullptr);
    std::fflush(out.slave);
    std::fflush(err.slave);
    EXPECT_EQ((RunResult{out.received(), err.received(), status}),
              (RunResult{heading + safe(lines), safe(notice), 2}));
}

// A line feed in a top path would split the src: line: the path is illegal,
// as an entry of that name is left out.
TEST_F(TerminalTest, LineBreakInATopPath) {
    fs::create_directories(root / "C\nD");
    const std::string typed = (root / "C\nD").string();
    const std::string shown = dos_path(root) + "\\C\\nD";
    const std::string why = "illegal path: " + (root / "C\\nD").string() + "\ncannot read " +
                            shown + ": name holds a line break\n";
    EXPECT_EQ(run_tool({typed}), (RunResult{"", why, 2}));
    EXPECT_EQ(run_tool({a, typed}), (RunResult{"", why, 2}));
    EXPECT_EQ(run_tool({typed, b}), (RunResult{"", why, 2}));
}

} // namespace
#endif
