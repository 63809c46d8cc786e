// Whole runs of the built binary short of what the host gives a process: open
// files, address space, processes, and a report that nobody reads. Whatever it
// cannot have, a run reports no difference that is not there, ends by exit
// (never by a signal), and stops once its report cannot be written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "support.h"

namespace {

using LimitsTest = TwoTrees;

// A sanitizer's runtime or memcheck reserves address space and starts threads
// of its own: under them the limits test that, not the tool.
std::string instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "a sanitizer's runtime needs address space and threads of its own";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
    return "a sanitizer's runtime needs address space and threads of its own";
#endif
#endif
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
        return "memcheck needs address space and threads of its own";
    }
    return "";
#endif
}

std::string random_bytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// The same bytes under the same name in both trees.
void write_both(const fs::path& root, const std::string& name, std::string_view bytes) {
    write_file(root / "A" / name, bytes);
    write_file(root / "B" / name, bytes);
}

std::string threads_label(const char* threads) {
    return std::string("VEMRO_THREADS=") + (threads != nullptr ? threads : "(unset)");
}

std::string args_label(const std::vector<std::string>& args) {
    std::string label;
    for (const std::string& arg : args) {
        label += (label.empty() ? "" : " ") + arg;
    }
    return label;
}

constexpr long long KIB = 1024;
constexpr long long MIB = 1024 * KIB;

// Guards against false "-" lines and notices when open files run short: the
// read-ahead must not hold more directories open than the limit allows. The
// big files at the top keep every reader busy while a worker lists the
// directories after them.
TEST_F(LimitsTest, FewOpenFilesGiveTheReportOfOneThread) {
    constexpr int BIG_FILES = 16;
    constexpr std::size_t BIG_SIZE = 1 << 20;
    constexpr int DIRECTORIES = 200;
    std::mt19937 random(1);
    for (int k = 0; k < BIG_FILES; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "b%02d", k);
        write_both(root, name, random_bytes(random, BIG_SIZE));
    }
    for (int k = 0; k < DIRECTORIES; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "d%03d/f", k);
        write_both(root, name, random_bytes(random, 100));
    }
    const LimitedRun listed = run_binary_limited({a}, root, LimitSpec{.threads = "1"});
    ASSERT_EQ(listed.result.status, 0) << listed.result.err;

    struct Row {
        std::vector<std::string> args;
        RunResult expected;
    };
    const std::vector<Row> rows = {{{a, b}, {heading, "", 0}}, {{a}, listed.result}};
    for (const Row& row : rows) {
        for (const char* threads : {"1", "2", "3", "16", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(args_label(row.args) + ", " + threads_label(threads));
            const LimitedRun run = run_binary_limited(
                row.args, root, LimitSpec{.threads = threads, .open_files = 128});
            if (!run.skip.empty()) {
                GTEST_SKIP() << run.skip;
            }
            EXPECT_EQ(run.result, row.expected);
        }
    }
}

// Guards against a report of false "-" lines and notices when the limit of
// open files leaves fewer handles than a walk needs at once (a directory and
// a file on each side): at 4 all of dir1 came out as "-". From the least on
// the run gives the report of one thread; below it, one message and status 2.
TEST_F(LimitsTest, OpenFilesDownToTheLeastTheWalkNeeds) {
    if (!instrumented().empty()) {
        GTEST_SKIP() << "a sanitizer's runtime or memcheck opens files of its own";
    }
    write_both(root, "same", "same");
    write_both(root, "sub/same", "same");
    write_file(root / "A/sub/differs", "one");
    write_file(root / "B/sub/differs", "two");
    write_file(root / "A/only", "");
    // What runs with every handle they want give.
    auto unlimited = [&](const std::vector<std::string>& args) {
        return run_binary_limited(args, root, LimitSpec{.threads = "1"}).result;
    };
    const RunResult listed = unlimited({a});
    const RunResult compared = unlimited({a, b});
    const RunResult sized = unlimited({"/f", a, b});
    ASSERT_EQ(compared, (RunResult{heading + "\\\n  - only\n   \\sub\n      * differs\n", "", 1}));
    auto too_few = [](const std::string& out, int needed) {
        return RunResult{out,
                         "too few open files allowed: the walk needs " + std::to_string(needed) +
                             " at once\n",
                         2};
    };
    struct Row {
        std::vector<std::string> args;
        long long open_files;
        RunResult expected;
    };
    const std::vector<Row> rows = {
        {{a, b}, 4, too_few(heading, 4)},
        {{a, b}, 6, too_few(heading, 4)},
        {{a, b}, 7, compared},
        {{a, b}, 8, compared},
        {{"/f", a, b}, 4, too_few(heading, 2)},
        {{"/f", a, b}, 5, sized},
        {{a}, 4, too_few("src: " + a + "\n\\            \n", 2)},
        {{a}, 5, listed},
        {{a}, 6, listed},
    };
    for (const Row& row : rows) {
        for (const char* threads : {"1", "4", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(args_label(row.args) + ", RLIMIT_NOFILE " +
                         std::to_string(row.open_files) + ", " + threads_label(threads));
            const LimitedRun run = run_binary_limited(
                row.args, root, LimitSpec{.threads = threads, .open_files = row.open_files});
            if (!run.skip.empty()) {
                GTEST_SKIP() << run.skip;
            }
            EXPECT_EQ(run.result, row.expected);
        }
    }
}

// What is wrong with a run that may meet a directory gone from its place: it
// must end by exit with 1 or 2, and say nothing on err but notices.
std::string fault_of(const LimitedRun& run, const std::string& heading) {
    if (run.signal != 0) {
        return "ended by signal " + std::to_string(run.signal) + ": " + strsignal(run.signal);
    }
    if (run.result.status != 1 && run.result.status != 2) {
        return "status " + std::to_string(run.result.status);
    }
    if (run.result.out.compare(0, heading.size(), heading) != 0) {
        return "the report does not start with its heading:\n" + run.result.out;
    }
    std::istringstream lines(run.result.err);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string start = "cannot read C:\\";
        const std::size_t colon = line.rfind(": ");
        if (line.compare(0, start.size(), start) != 0 || colon == std::string::npos ||
            colon < start.size() || colon + 2 == line.size()) {
            return "not a notice on err: " + line;
        }
    }
    return "";
}

// Guards against a crash when a directory the walk let go of (for want of
// handles) cannot be opened again: a directory on its path is renamed away
// and back again and again during the runs.
TEST_F(LimitsTest, LevelThatCannotBeOpenedAgainGetsANotice) {
    constexpr int DEPTH = 60;
    constexpr int BOTTOM_DIRECTORIES = 30;
    constexpr int BOTTOM_FILES = 5;
    constexpr std::size_t FILE_SIZE = 200 * 1000;
    std::string chain;
    for (int k = 0; k < DEPTH; ++k) {
        fs::create_directories(root / "A" / chain / "zz"); // a difference at every level
        chain += k == 0 ? "c" : "/c";
    }
    fs::create_directories(root / "B" / chain);
    std::mt19937 random(2);
    for (int d = 0; d < BOTTOM_DIRECTORIES; ++d) {
        for (int f = 0; f < BOTTOM_FILES; ++f) {
            const std::string name = chain + "/b" + std::to_string(d) + "/f" + std::to_string(f);
            write_both(root, name, random_bytes(random, FILE_SIZE));
        }
    }
    const fs::path moving = root / "A/c/c";
    const fs::path parked = root / "parked";
    std::atomic<bool> stop{false};
    std::atomic<int> failed_renames{0};
    std::thread renamer([&] {
        while (!stop.load()) {
            if (std::rename(moving.c_str(), parked.c_str()) != 0 ||
                std::rename(parked.c_str(), moving.c_str()) != 0) {
                ++failed_renames;
                return;
            }
        }
    });
    std::string fault;
    for (const char* threads : {"1", "4"}) {
        for (int k = 0; k < 10 && fault.empty(); ++k) {
            const LimitedRun run =
                run_binary_limited({a, b}, root, LimitSpec{.threads = threads, .open_files = 256});
            if (!run.skip.empty()) {
                stop = true;
                renamer.join();
                GTEST_SKIP() << run.skip;
            }
            fault = fault_of(run, heading);
            if (!fault.empty()) {
                fault = threads_label(threads) + ", run " + std::to_string(k + 1) + ": " + fault;
            }
        }
    }
    stop = true;
    renamer.join();
    EXPECT_EQ(failed_renames.load(), 0);
    EXPECT_EQ(fault, "");
}

// A tree with a few differences of each kind, and a directory of many files
// that keeps many entries in flight.
void make_tree_with_differences(const fs::path& root) {
    write_file(root / "A/X.TXT", "one");
    write_file(root / "B/X.TXT", "two");
    write_file(root / "A/ONLY1", "only");
    write_file(root / "B/NEW/F", "new");
    write_file(root / "A/SUB/T.TXT", "a\r\nb\r\n");
    write_file(root / "B/SUB/T.TXT", "a\nb\n");
    for (int k = 0; k < 5000; ++k) {
        write_both(root, "MANY/e" + std::to_string(k), "same");
    }
}

// The report of one thread with nothing limited, for the runs to match.
RunResult one_thread_report(const std::vector<std::string>& args) {
    const LimitedRun run = run_binary_limited(args, fs::path(), LimitSpec{.threads = "1"});
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    return run.result;
}

// Guards against an abort when the default threads cannot have their stacks:
// the run goes on with the threads it could start, down to the walk alone.
TEST_F(LimitsTest, AddressSpaceForOneThreadOnly) {
    if (!instrumented().empty()) {
        GTEST_SKIP() << instrumented();
    }
    make_tree_with_differences(root);
    const RunResult expected = one_thread_report({a, b});
    const LimitedRun run =
        run_binary_limited({a, b}, root, LimitSpec{.address_space = 100000 * KIB});
    if (!run.skip.empty()) {
        GTEST_SKIP() << run.skip;
    }
    EXPECT_EQ(run.result, expected);
}

// Guards against false trouble under a tight address space at many threads:
// "malloc error" after two lines where 64 threads' stacks and buffers took
// the space that a limit of 20 MiB leaves. The count of workers is chosen to
// fit, and the run gives the report of one thread.
TEST_F(LimitsTest, ThreadsChosenToFitTheAddressSpace) {
    if (!instrumented().empty()) {
        GTEST_SKIP() << instrumented();
    }
    make_tree_with_differences(root);
    const RunResult expected = one_thread_report({a, b});
    for (const char* threads : {"64", "256", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(threads_label(threads));
        const LimitedRun run = run_binary_limited(
            {a, b}, root, LimitSpec{.threads = threads, .address_space = 20 * MIB});
        if (!run.skip.empty()) {
            GTEST_SKIP() << run.skip;
        }
        EXPECT_EQ(run.result, expected);
    }
}

// Guards against "malloc error" where the walk alone has room: under limits
// a little above what one thread needs, workers that took half of the limit
// left the walk too little. At every limit at which one thread gives the
// whole report, the default count gives it too.
TEST_F(LimitsTest, AddressSpaceInWhichTheWalkAloneFits) {
    if (!instrumented().empty()) {
        GTEST_SKIP() << instrumented();
    }
    // Directories of small files, as workers read them ahead.
    for (int k = 0; k < 2000; ++k) {
        const std::string name = "d" + std::to_string(k / 50) + "/f" + std::to_string(k % 50);
        const std::string bytes(static_cast<std::size_t>(k * 37 % 3000 + 1), 'a' + k % 26);
        write_file(root / "A" / name, bytes);
        write_file(root / "B" / name, k % 97 == 0 ? bytes + "x" : bytes);
    }
    const RunResult expected = one_thread_report({a, b});
    int fitting = 0;
    for (long long space = 4 * MIB; space < 16 * MIB; space += 256 * KIB) {
        const LimitedRun alone =
            run_binary_limited({a, b}, root, LimitSpec{.threads = "1", .address_space = space});
        if (!alone.skip.empty()) {
            GTEST_SKIP() << alone.skip;
        }
        if (alone.result != expected) {
            continue;
        }
        ++fitting;
        const LimitedRun run = run_binary_limited({a, b}, root, LimitSpec{.address_space = space});
        EXPECT_EQ(run.result, expected) << space / KIB << " KiB";
    }
    if (fitting == 0) {
        GTEST_SKIP() << "one thread needs more than 16 MiB here";
    }
}

// Guards against an abort when no thread can be created at all: then the
// walk reads everything itself.
TEST_F(LimitsTest, NoProcessesLeftForThreads) {
    if (!instrumented().empty()) {
        GTEST_SKIP() << instrumented();
    }
#ifdef VEMRO_EMULATOR
    GTEST_SKIP() << "qemu-user starts a thread of its own before the binary runs";
#endif
    make_tree_with_differences(root);
    const RunResult expected = one_thread_report({a, b});
    for (const char* threads : {static_cast<const char*>(nullptr), "4"}) {
        SCOPED_TRACE(threads_label(threads));
        // Any limit at or below the user's count of processes stops a new one.
        const LimitedRun run = run_binary_limited(
            {a, b}, fs::path(),
            LimitSpec{.threads = threads, .processes = 1, .as_nobody = true, .open_tree = root});
        if (!run.skip.empty()) {
            GTEST_SKIP() << run.skip;
        }
        EXPECT_EQ(run.result, expected);
    }
}

// Guards against std::bad_alloc and std::system_error escaping from the
// read-ahead when a few threads fit but their work does not: a run either
// gives the report of one thread or, where even one thread runs out, says
// "malloc error".
TEST_F(LimitsTest, TightAddressSpace) {
    if (!instrumented().empty()) {
        GTEST_SKIP() << instrumented();
    }
    make_tree_with_differences(root);
    const RunResult expected = one_thread_report({a, b});
    for (long long limit : {32 * MIB, 40 * MIB, 50 * MIB}) {
        const LimitedRun alone =
            run_binary_limited({a, b}, root, LimitSpec{.threads = "1", .address_space = limit});
        if (!alone.skip.empty()) {
            GTEST_SKIP() << alone.skip;
        }
        const bool fits = alone.result == expected;
        const std::string label = "RLIMIT_AS " + std::to_string(limit / MIB) + " MiB, ";
        if (!fits) {
            SCOPED_TRACE(label + "one thread runs out");
            EXPECT_EQ(alone.signal, 0);
            EXPECT_EQ(alone.result.status, 2);
            EXPECT_NE(("\n" + alone.result.err).find("\nmalloc error\n"), std::string::npos)
                << alone.result.err;
        }
        for (const char* threads : {"2", "3", "4"}) {
            SCOPED_TRACE(label + threads_label(threads));
            const LimitedRun run = run_binary_limited(
                {a, b}, root, LimitSpec{.threads = threads, .address_space = limit});
            if (fits) {
                EXPECT_EQ(run.result, expected);
                continue;
            }
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.result.status, 2);
            EXPECT_NE(("\n" + run.result.err).find("\nmalloc error\n"), std::string::npos)
                << run.result.err;
        }
    }
}

// Guards against a walk that goes on after its report could not be written:
// a notice from late in the walk would come after the write failed. Nobody
// reads the report and SIGPIPE is ignored, so each write fails with EPIPE.
TEST_F(LimitsTest, ReportNobodyReadsEndsTheRun) {
    for (int k = 0; k < 2000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "e%04d", k);
        write_both(root, name, "");
    }
    // Last in the walk, and a notice in every mode.
    fs::create_symlink("nowhere", root / "A/zz");
    fs::create_symlink("nowhere", root / "B/zz");
    const RunResult expected{"", "cannot write the report: Broken pipe\n", 2};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/a", a, b}, std::vector<std::string>{a}}) {
        for (const char* threads : {"1", "4", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(args_label(args) + ", " + threads_label(threads));
            const LimitedRun run = run_binary_limited(
                args, root,
                LimitSpec{.threads = threads, .ignore_sigpipe = true, .out_to_closed_pipe = true});
            EXPECT_EQ(run.result, expected);
        }
    }
}

} // namespace
