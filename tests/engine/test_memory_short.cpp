// Memory running out at every point of a run with workers, made by the
// stand-in for operator new (tree/alloc_stand_in.cpp): each run is a forked
// child whose allocations from a chosen number on fail. Whatever fails, the
// run ends by exit in bounded time, with the report a run with memory gives or
// with "malloc error" and status 2; never a hang on the engine's lock.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "cli/run.h"
#include "support.h"
#include "tree/alloc_stand_in.h"

namespace {

using MemoryShortTest = TwoTrees;

constexpr int CHILD_SECONDS = 15;
// The child's status when an exception left the run: the binary would abort.
constexpr int ESCAPED = 99;

struct ChildRun {
    RunResult result;
    int signal = 0;
    bool hung = false;
};

// Where the failures start, counted from the walk's first job: what the
// command line does before the walk is not under test here.
long fail_first = -1;
long fail_span = 0;

void arm_at_first_job(std::size_t number) {
    if (number == 1) {
        alloc_seen = 0;
        alloc_fail_span = fail_span;
        alloc_fail_first = fail_first;
    }
}

// One run in a forked child, its allocations from the walk's first job on
// numbered, those from first on failing for span allocations.
ChildRun run_failing_from(const std::vector<std::string>& args, const char* threads, long first,
                          long span) {
    CommandLine line = command_line("vemro", args);
    std::FILE* out = temp_file();
    std::FILE* err = temp_file();
    ChildRun run;
    std::fflush(nullptr); // nothing buffered before the fork is written twice
    const pid_t child = fork();
    if (child == 0) {
        fail_first = first;
        fail_span = span;
        RunState state;
        state.output.out = out;
        state.output.err = err;
        state.limits.before_job = arm_at_first_job;
        int status = 0;
        try {
            status = run_vemro(line.argc(), line.argv.data(), state, threads);
        } catch (...) {
            status = ESCAPED;
        }
        alloc_fail_first = -1;
        std::fflush(out);
        std::fflush(err);
        _exit(status);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    const std::time_t deadline = std::time(nullptr) + CHILD_SECONDS;
    int wait_status = 0;
    while (waitpid(child, &wait_status, WNOHANG) == 0) {
        if (!run.hung && std::time(nullptr) > deadline) {
            run.hung = true;
            kill(child, SIGKILL);
        }
        usleep(1000);
    }
    if (run.hung) {
        // killed
    } else if (WIFSIGNALED(wait_status)) {
        run.signal = WTERMSIG(wait_status);
    } else {
        run.result.status = WEXITSTATUS(wait_status);
    }
    run.result.out = read_stream_text(out);
    run.result.err = read_stream_text(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

// What is wrong with a run short of memory, or "" when nothing is.
std::string fault_of(const ChildRun& run, const RunResult& expected) {
    if (run.hung) {
        return "did not end in " + std::to_string(CHILD_SECONDS) + " s";
    }
    if (run.signal != 0) {
        return "ended by signal " + std::to_string(run.signal);
    }
    if (run.result.status == ESCAPED) {
        return "an exception left the run";
    }
    if (run.result == expected) {
        return "";
    }
    if (run.result.status == 2 &&
        ("\n" + run.result.err).find("\nmalloc error\n") != std::string::npos) {
        return "";
    }
    testing::Message message;
    message << "neither the report nor \"malloc error\" with status 2: status " << run.result.status
            << "\nout:\n"
            << run.result.out << "err:\n"
            << run.result.err;
    return message.GetString();
}

// Directories of a few runs of entries each, so that workers list, judge and
// park at once, with a difference in each.
void make_trees(const fs::path& root) {
    for (int d = 0; d < 12; ++d) {
        const std::string dir = "d" + std::to_string(d) + "/";
        for (int f = 0; f < 150; ++f) {
            const std::string name = dir + "f" + std::to_string(f);
            write_file(root / "A" / name, "same");
            write_file(root / "B" / name, f == d ? "other" : "same");
        }
        write_file(root / "A" / dir / "sub/deep/x", "x");
        write_file(root / "B" / dir / "sub/deep/x", "y");
    }
}

// Runs with allocations failing from each of many points of a walk, span of
// them at each; the fault of the first that goes wrong, or "".
std::string sweep(const fs::path& root, const std::string& a, const std::string& b, long span) {
    make_trees(root);
    struct Row {
        std::vector<std::string> args;
        const char* threads;
    };
    const std::vector<Row> rows = {{{a, b}, "4"}, {{a, b}, "16"}, {{a}, "4"}};
    for (const Row& row : rows) {
        const std::string label = (row.args.size() == 1 ? "listing" : "comparison") +
                                  std::string(", VEMRO_THREADS=") + row.threads;
        const ChildRun whole = run_failing_from(row.args, row.threads, LONG_MAX, 0);
        if (!fault_of(whole, whole.result).empty()) {
            return label + ", memory enough: " + fault_of(whole, whole.result);
        }
        // How many allocations a walk makes, to spread the points over.
        fail_first = LONG_MAX;
        fail_span = 0;
        alloc_seen = 0;
        RunState state;
        state.output.out = temp_file();
        state.output.err = temp_file();
        state.limits.before_job = arm_at_first_job;
        CommandLine line = command_line("vemro", row.args);
        run_vemro(line.argc(), line.argv.data(), state, row.threads);
        alloc_fail_first = -1;
        std::fclose(state.output.out);
        std::fclose(state.output.err);
        const long total = alloc_seen.load();
        constexpr long POINTS = 120;
        const long stride = std::max(1L, total / POINTS);
        for (long first = 0; first < total; first += stride) {
            const std::string fault =
                fault_of(run_failing_from(row.args, row.threads, first, span), whole.result);
            if (!fault.empty()) {
                return label + ", allocations from " + std::to_string(first) + " of " +
                       std::to_string(total) + " failing, " + std::to_string(span) +
                       " of them: " + fault;
            }
        }
    }
    return "";
}

// Guards against a deadlock when memory runs out while the engine's lock is
// held: the allocation that failed left the lock taken, or the unwinding
// took it a second time.
TEST_F(MemoryShortTest, EveryPointOfOneFailureEndsTheRun) {
    EXPECT_EQ(sweep(root, a, b, 1), "");
}

// The same with every allocation failing from the point on. Guards as well
// against a directory's handles closed under the lock: a worker let go of
// the last hold on a directory the printer had left while it held the lock.
TEST_F(MemoryShortTest, EveryPointOfFailureOnwardsEndsTheRun) {
    EXPECT_EQ(sweep(root, a, b, LONG_MAX / 2), "");
}

} // namespace
