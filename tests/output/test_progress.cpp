// The progress line: its text, and whole runs under a pseudo-terminal, where
// what the terminal shows at the end must be exactly what a run into files
// writes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/progress.h"
#include "support.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cli/run.h"
#include "content/crc16.h"
#endif

namespace {

TEST(ProgressLineTest, FitsTheWidthAndCutsThePathAtTheLeft) {
    struct Case {
        std::uint64_t entries;
        std::uint64_t bytes;
        std::string directory;
        unsigned width;
        std::string line;
    };
    const std::string deep = "C:\\work\\projects\\vemro\\src\\compare\\tables\\2024";
    const Case cases[] = {
        {0, 0, "", 80, "0 entries, 0 B"},
        {1, 999, "C:\\A", 80, "1 entry, 999 B, C:\\A"},
        {12345, 1234567890, "C:\\dir\\sub", 80, "12,345 entries, 1.2 GB, C:\\dir\\sub"},
        {1000, 1000, "C:\\", 80, "1,000 entries, 1.0 kB, C:\\"},
        {1234567, 99960, "C:\\", 80, "1,234,567 entries, 100 kB, C:\\"},
        {7, 999999, "C:\\", 80, "7 entries, 1.0 MB, C:\\"},
        {7, 123456789, "C:\\", 80, "7 entries, 123 MB, C:\\"},
        {7, std::uint64_t{5} << 40, "C:\\", 80, "7 entries, 5.5 TB, C:\\"},
        // Exactly width - 1 columns: the whole path.
        {7, 0, deep, 63, "7 entries, 0 B, " + deep},
        // One column less: the path keeps its top and loses what follows.
        {7, 0, deep, 62, "7 entries, 0 B, C:\\...\\projects\\vemro\\src\\compare\\tables\\2024"},
        {7, 0, deep, 50, "7 entries, 0 B, C:\\...mro\\src\\compare\\tables\\2024"},
        // The top of a path deep below it, as a walk shows it.
        {7, 0, "C:\\" + std::string(70, 'p') + "\\a\\d00000", 60,
         "7 entries, 0 B, C:\\..." + std::string(28, 'p') + "\\a\\d00000"},
        // Too little room for the top as well: the end alone.
        {12345, 1234567890, "C:\\dir\\sub", 34, "12,345 entries, 1.2 GB, ...ir\\sub"},
        // No room for a useful piece of the path: none of it.
        {12345, 1234567890, "C:\\dir\\sub", 33, "12,345 entries, 1.2 GB"},
        {12345, 1234567890, "C:\\dir\\sub", 10, "12,345 en"},
        // Unknown width: 80 columns.
        {3, 0, std::string(100, 'x'), 0, "3 entries, 0 B, ..." + std::string(60, 'x')},
        // Columns as the terminal counts them: a wide (CJK) character takes
        // two, and a character is never cut.
        {3, 0, "C:\\\xC3\xA9t\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 26,
         "3 entries, 0 B, ...\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {3, 0, "C:\\\xC3\xA9t\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 29,
         "3 entries, 0 B, C:\\...\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        // One column short of a wide character: it is left out whole.
        {3, 0, "C:\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5", 26,
         "3 entries, 0 B, ...\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5"},
        // A combining mark takes no column of its own, and stays with its letter.
        {3, 0, "C:\\e\xCC\x81t\xC3\xA9", 80, "3 entries, 0 B, C:\\e\xCC\x81t\xC3\xA9"},
        // A control character in a name would move the cursor.
        {3, 0, "C:\\a\tb\x1b[2J", 80, "3 entries, 0 B, C:\\a?b?[2J"},
        // So would a C1 control (U+009B, CSI; U+009D, OSC) in UTF-8; U+00A0 is none.
        {3, 0,
         "C:\\a\xC2\x9B"
         "2J\xC2\x9D"
         "0;t\xC2\xA0",
         80, "3 entries, 0 B, C:\\a?2J?0;t\xC2\xA0"},
    };
    for (const Case& c : cases) {
        const std::string line = progress_line(c.entries, c.bytes, c.directory, c.width);
        EXPECT_EQ(line, c.line) << c.directory << " in " << c.width << " columns";
        EXPECT_LE(display_columns(line), (c.width == 0 ? 80u : c.width) - 1) << line;
    }
}

TEST(ProgressLineTest, WideNamesFitAnEightyColumnTerminal) {
    // Forty CJK characters are eighty columns: the line must cut them.
    std::string directory = "C:\\";
    for (int k = 0; k < 40; ++k) {
        directory += "\xE6\x97\xA5";
    }
    const std::string line = progress_line(5, 0, directory, 80);
    // 79 columns but for the half of a character that does not fit.
    EXPECT_EQ(display_columns(line), 78u);
    EXPECT_EQ(line, "5 entries, 0 B, C:\\..." + directory.substr(directory.size() - 28 * 3));
}

#ifndef _WIN32

// A terminal of a given width, enough of one to say what it shows at the end
// of the (ASCII) output of these runs: a byte overwrites the cell at the
// cursor and wraps at the right margin, CR goes back to the start of the row
// and LF down a row. Rows lose their trailing blanks.
std::vector<std::string> screen_of(const std::string& bytes, std::size_t width) {
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    bool pending_wrap = false;
    auto next_row = [&] {
        if (rows.size() <= ++row) {
            rows.resize(row + 1);
        }
    };
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
            pending_wrap = false;
        } else if (c == '\n') {
            next_row();
            pending_wrap = false;
        } else {
            if (pending_wrap) {
                next_row();
                column = 0;
                pending_wrap = false;
            }
            std::string& text = rows[row];
            if (text.size() <= column) {
                text.resize(column + 1, ' ');
            }
            text[column] = c;
            if (++column == width) {
                column = width - 1;
                pending_wrap = true;
            }
        }
    }
    for (std::string& text : rows) {
        text.erase(text.find_last_not_of(' ') + 1);
    }
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

// What a terminal is sent for these bytes: its line discipline turns LF into
// CR LF.
std::string as_sent(const std::string& text) {
    std::string sent;
    for (char c : text) {
        if (c == '\n') {
            sent += '\r';
        }
        sent += c;
    }
    return sent;
}

// The progress lines drawn in the bytes a terminal received.
std::vector<std::string> drawn_lines(const std::string& bytes) {
    static const std::regex LINE("[0-9][0-9,]* entr(y|ies), [0-9]+(\\.[0-9])? [kMGTPE]?B(, .+)?");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string piece = bytes.substr(start, end - start);
        piece.erase(piece.find_last_not_of(' ') + 1);
        if (std::regex_match(piece, LINE)) {
            lines.push_back(piece);
        }
        start = end + 1;
    }
    return lines;
}

// How the forked run's jobs are slowed down: each by longer than the line's
// interval, so that the line is due again at every step of the walk however
// fast the machine is; or only the third, which the walk then waits for.
// Set in the child only.
enum Gate { GATE_NONE, GATE_EVERY_TASK, GATE_THIRD_TASK };
Gate gate = GATE_NONE;

void wait_at_gate(std::size_t number) {
    if (gate == GATE_EVERY_TASK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    } else if (gate == GATE_THIRD_TASK && number == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (gate == GATE_NONE) {
        std::this_thread::yield();
    }
}

constexpr unsigned WIDTH = 40;

struct TerminalRun {
    std::string terminal; // all the terminal received
    std::string report;   // the report, when it went to a file
    std::string messages; // the messages, when they went to a file
    int status = -1;
};

// What the terminal of master receives until the child closes it, each
// piece shown to seen (when given) with all received so far; a child that is
// quiet for timeout_ms is killed, and the test fails.
std::string read_terminal(int master, pid_t child, int timeout_ms,
                          const std::function<void(const std::string&)>& seen = nullptr) {
    std::string terminal;
    for (;;) {
        struct pollfd ready {
            master, POLLIN, 0
        };
        int n = poll(&ready, 1, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ADD_FAILURE() << "no end to the run on the terminal";
            kill(child, SIGKILL);
            break;
        }
        char piece[4096];
        ssize_t got = read(master, piece, sizeof piece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // EIO: the child has closed the terminal
        }
        terminal.append(piece, static_cast<std::size_t>(got));
        if (seen) {
            seen(terminal);
        }
    }
    return terminal;
}

// The tool in a forked child, standard error (and, when asked, the report)
// on a pseudo-terminal WIDTH columns wide, and the rest into files.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const fs::path& dir,
                            bool report_on_terminal, bool messages_on_terminal, const char* threads,
                            Gate chosen_gate) {
    TerminalRun result;
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = WIDTH;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return result;
    }
    const fs::path report_path = dir / "report";
    const fs::path messages_path = dir / "messages";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        gate = chosen_gate;
        // As a terminal gets them: the report line by line, messages at once.
        std::FILE* out =
            report_on_terminal ? fdopen(dup(slave), "w") : std::fopen(report_path.c_str(), "w");
        std::FILE* err =
            messages_on_terminal ? fdopen(dup(slave), "w") : std::fopen(messages_path.c_str(), "w");
        close(slave);
        if (out == nullptr || err == nullptr) {
            _exit(99);
        }
        std::setvbuf(out, nullptr, report_on_terminal ? _IOLBF : _IOFBF, BUFSIZ);
        std::setvbuf(err, nullptr, _IONBF, 0);
        CommandLine line = command_line("vemro", args);
        RunState run;
        run.output.out = out;
        run.output.err = err;
        run.output.progress_delay = std::chrono::milliseconds(0);
        run.output.progress_interval = std::chrono::milliseconds(1);
        run.limits.before_job = wait_at_gate;
        int status = run_vemro(line.argc(), line.argv.data(), run, threads);
        std::fclose(out);
        std::fclose(err);
        _exit(status);
    }
    close(slave);
    result.terminal = read_terminal(master, child, 120000); // a run that hangs fails instead
    int wait_status = 0;
    EXPECT_EQ(waitpid(child, &wait_status, 0), child);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    close(master);
    if (!report_on_terminal) {
        result.report = read_whole(report_path);
    }
    if (!messages_on_terminal) {
        result.messages = read_whole(messages_path);
    }
    return result;
}

// The same run into files; merged, report and messages share one stream, so
// that they interleave as on a terminal both go to.
RunResult run_into_files(const std::vector<std::string>& args, bool merged) {
    CommandLine line = command_line("vemro", args);
    std::FILE* out = temp_file();
    std::FILE* err = merged ? out : temp_file();
    RunResult result;
    result.status = run_vemro(line.argc(), line.argv.data(), out, err, "1");
    result.out = read_stream_text(out);
    if (!merged) {
        result.err = read_stream_text(err);
        std::fclose(err);
    }
    std::fclose(out);
    return result;
}

struct ProgressTest : testing::Test {
    fs::path root;
    std::string a;
    std::string b;

    // Two trees with differences at two levels, and FIFOs, which are not
    // read but noticed, so that notices come between report lines. The names
    // make paths longer than the terminal is wide.
    void SetUp() override {
        root = make_temp_dir();
        a = dos_path(root / "A");
        b = dos_path(root / "B");
        for (const char* side : {"A", "B"}) {
            const fs::path top = root / side;
            const fs::path deep = top / "a_directory_with_a_long_name";
            fs::create_directories(deep / "inner");
            write_file(top / "first.txt", "same\n");
            write_file(top / "zlast.txt", side[0] == 'A' ? "one\r\n" : "one\n");
            write_file(deep / "data.bin", side[0] == 'A' ? "12345" : "12346");
            write_file(deep / "inner" / "more.txt", "x");
            ASSERT_EQ(mkfifo((top / "pipe").c_str(), 0644), 0);
            ASSERT_EQ(mkfifo((deep / "inner" / "pipe").c_str(), 0644), 0);
        }
        write_file(root / "A" / "a_directory_with_a_long_name" / "only_in_a.txt", "a");
        fs::create_directory(root / "B" / "only_in_b");
    }
    void TearDown() override { remove_tree(root); }
};

TEST_F(ProgressTest, TerminalEndsWithExactlyWhatTheFilesHold) {
    struct Case {
        const char* name;
        std::vector<std::string> args; // "A" and "B" stand for the trees
        bool report_on_terminal;
        bool messages_on_terminal;
        const char* threads;
        Gate gate;
    };
    const Case cases[] = {
        {"report in a file", {"A", "B"}, false, true, "1", GATE_EVERY_TASK},
        {"report on the terminal too", {"A", "B"}, true, true, "1", GATE_EVERY_TASK},
        {"verbose, all shown, on the terminal",
         {"/v", "/a", "A", "B"},
         true,
         true,
         "1",
         GATE_EVERY_TASK},
        {"listing on the terminal", {"A"}, true, true, "1", GATE_EVERY_TASK},
        {"four threads", {"/a", "A", "B"}, false, true, "4", GATE_THIRD_TASK},
        {"messages in a file", {"A", "B"}, true, false, "1", GATE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(arg == "A" ? a : arg == "B" ? b : arg);
        }
        const bool merged = c.report_on_terminal && c.messages_on_terminal;
        const RunResult expected = run_into_files(args, merged);
        ASSERT_NE((expected.out + expected.err).find("not a regular file"), std::string::npos);
        const TerminalRun got = run_on_terminal(args, root, c.report_on_terminal,
                                                c.messages_on_terminal, c.threads, c.gate);
        EXPECT_EQ(got.status, expected.status);
        std::string on_terminal;
        if (c.report_on_terminal) {
            on_terminal += expected.out;
        } else {
            EXPECT_EQ(got.report, expected.out);
        }
        if (c.messages_on_terminal) {
            on_terminal += merged ? "" : expected.err;
        } else {
            EXPECT_EQ(got.messages, expected.err);
        }
        EXPECT_EQ(screen_of(got.terminal, WIDTH), screen_of(as_sent(on_terminal), WIDTH));
        const std::vector<std::string> drawn = drawn_lines(got.terminal);
        if (!c.messages_on_terminal) {
            EXPECT_EQ(drawn.size(), 0u);
            EXPECT_EQ(got.terminal, as_sent(on_terminal));
            continue;
        }
        EXPECT_GE(drawn.size(), c.gate == GATE_EVERY_TASK ? 5u : 1u);
        bool cut = false;
        for (const std::string& line : drawn) {
            EXPECT_LE(line.size(), WIDTH - 1) << line;
            cut = cut || line.find(", C:\\...") != std::string::npos;
        }
        EXPECT_TRUE(cut) << "no line had its path cut";
        if (c.gate == GATE_EVERY_TASK) {
            // Drawn while the walk was in the deepest directory.
            EXPECT_NE(std::find_if(drawn.begin(), drawn.end(),
                                   [](const std::string& line) {
                                       return line.ends_with("_long_name\\inner");
                                   }),
                      drawn.end());
        }
    }
}

// One large pair, compared by the walk itself: the line is drawn while the
// pair is read, its bytes growing piece by piece (the pieces made small here,
// and the line due at every chance, so that no timing decides).
TEST_F(ProgressTest, BytesGrowWhileOneLargePairIsRead) {
    const fs::path dir = make_temp_dir();
    const std::size_t SIZE = 1 << 20;
    std::string data(SIZE, 'x');
    write_file(dir / "A/big", data);
    data.back() = 'y';
    write_file(dir / "B/big", data);
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const fs::path report_path = dir / "report";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        std::FILE* out = std::fopen(report_path.c_str(), "w");
        std::FILE* err = fdopen(slave, "w");
        if (out == nullptr || err == nullptr) {
            _exit(99);
        }
        std::setvbuf(err, nullptr, _IONBF, 0);
        CommandLine line = command_line("vemro", {dos_path(dir / "A"), dos_path(dir / "B")});
        RunState run;
        run.output.out = out;
        run.output.err = err;
        run.output.progress_delay = std::chrono::milliseconds(0);
        run.output.progress_interval = std::chrono::milliseconds(0);
        run.limits.piece_min_size = 64 << 10;
        run.limits.piece_size = 64 << 10;
        int status = run_vemro(line.argc(), line.argv.data(), run, "1");
        std::fclose(out);
        std::fclose(err);
        _exit(status);
    }
    close(slave);
    const std::string terminal = read_terminal(master, child, 120000);
    int wait_status = 0;
    EXPECT_EQ(waitpid(child, &wait_status, 0), child);
    close(master);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1) << wait_status;
    EXPECT_EQ(read_whole(report_path),
              "src: " + dos_path(dir / "A") + "\ndst: " + dos_path(dir / "B") + "\n\\\n  * big\n");
    // The figures drawn for the one pair, between none and all of its bytes.
    std::vector<std::string> figures;
    static const std::regex BYTES("[0-9,]+ entr(?:y|ies), ([0-9.]+ [kM]B)(?:, .*)?");
    for (const std::string& line : drawn_lines(terminal)) {
        std::smatch match;
        if (std::regex_match(line, match, BYTES) &&
            std::find(figures.begin(), figures.end(), match[1].str()) == figures.end()) {
            figures.push_back(match[1].str());
        }
    }
    EXPECT_GE(figures.size(), 10u) << terminal;
    for (const std::string& row : screen_of(terminal, 80)) {
        EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << row;
    }
    remove_tree(dir);
}

// A walk ended by SIGINT, SIGTERM or SIGHUP (its terminal gone) takes its
// progress line away first, then ends as the signal ends it.
TEST_F(ProgressTest, SignalErasesTheLineThenEndsTheRun) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        int master = -1;
        int slave = -1;
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = WIDTH;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        const fs::path report_path = root / "report";
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(master);
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
            std::FILE* out = std::fopen(report_path.c_str(), "w");
            std::FILE* err = fdopen(slave, "w");
            if (out == nullptr || err == nullptr) {
                _exit(99);
            }
            std::setvbuf(err, nullptr, _IONBF, 0);
            gate = GATE_EVERY_TASK;
            CommandLine line = command_line("vemro", {a, b});
            RunState run;
            run.output.out = out;
            run.output.err = err;
            run.output.progress_delay = std::chrono::milliseconds(0);
            run.output.progress_interval = std::chrono::milliseconds(1);
            // Each job far slower than the parent's wait for a line.
            run.limits.before_job = [](std::size_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            };
            _exit(run_vemro(line.argc(), line.argv.data(), run, "1"));
        }
        close(slave);
        bool signalled = false;
        const std::string terminal =
            read_terminal(master, child, 60000, [&](const std::string& so_far) {
                if (!signalled && !drawn_lines(so_far).empty()) {
                    kill(child, signal_number);
                    signalled = true;
                }
            });
        int wait_status = 0;
        EXPECT_EQ(waitpid(child, &wait_status, 0), child);
        close(master);
        EXPECT_TRUE(signalled);
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number)
            << "status " << wait_status;
        // Nothing of the line is left on the screen.
        for (const std::string& row : screen_of(terminal, WIDTH)) {
            EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << row;
        }
    }
}

#endif

} // namespace
