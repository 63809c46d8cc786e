// The growth of workers on a made-up clock: looks of 20 ms each, with the
// processor time, jobs and workers each case gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/growth.h"

namespace {

constexpr double LOOK = 0.020; // seconds of wall time a look covers

// A look at workers that are all busy with jobs queued.
GrowthLook busy_look(unsigned workers, unsigned cores, double cpu_share, double jobs_a_second) {
    GrowthLook look;
    look.wall_seconds = LOOK;
    look.cpu_seconds = cpu_share * LOOK * cores;
    look.jobs_finished = static_cast<std::uint64_t>(jobs_a_second * LOOK);
    look.workers = workers;
    look.most_workers = 64;
    look.cores = cores;
    look.all_busy = true;
    look.queued = true;
    return look;
}

// A state past the walk's first look, whose step is not weighed (its jobs
// are those of the walk's start): a look at a sleeping worker.
GrowthState looked_state() {
    GrowthState state;
    GrowthLook idle = busy_look(8, 16, 0.05, 100);
    idle.all_busy = false;
    workers_to_add(state, idle);
    return state;
}

// Guards against workers joining where they do not wait: what a single look
// adds to a fresh state.
TEST(GrowthTest, OneLookAddsWhereWorkersWait) {
    struct Row {
        const char* what;
        GrowthLook look;
        unsigned added;
    };
    GrowthLook idle = busy_look(8, 16, 0.05, 1000);
    idle.all_busy = false;
    GrowthLook empty = busy_look(8, 16, 0.05, 1000);
    empty.queued = false;
    GrowthLook short_of_memory = busy_look(8, 16, 0.05, 1000);
    short_of_memory.memory_short = true;
    GrowthLook at_most = busy_look(64, 16, 0.05, 1000);
    GrowthLook near_most = busy_look(62, 16, 0.05, 1000);
    GrowthLook late_short = busy_look(16, 16, 0.1, 4000);
    late_short.late = true;
    GrowthLook late_long = busy_look(16, 16, 0.1, 100);
    late_long.late = true;
    GrowthLook unknown = busy_look(8, 16, 0.05, 1000);
    unknown.cpu_seconds = -1; // a host that cannot tell: taken to wait
    const Row rows[] = {
        {"blocked on a slow share: doubles", busy_look(8, 16, 0.05, 100), 8},
        {"blocked, few workers", busy_look(2, 16, 0.01, 100), 2},
        {"blocked, a quarter of the cores' worth used", busy_look(16, 16, 0.25, 100), 4},
        {"deeply blocked, short jobs (warm, on a host others keep busy)",
         busy_look(16, 16, 0.1, 4000), 4},
        {"9 workers warm on 15 cores (7 cores' worth used)", busy_look(9, 15, 7.0 / 15, 1000), 0},
        {"16 workers on 8 cores, busy", busy_look(16, 8, 0.8, 1000), 0},
        {"16 workers on 8 cores, waiting", busy_look(16, 8, 0.3, 1000), 4},
        {"16 workers on 8 cores, deeply blocked", busy_look(16, 8, 0.1, 100), 16},
        {"a worker sleeps", idle, 0},
        {"nothing queued", empty, 0},
        {"memory short", short_of_memory, 0},
        {"at the most", at_most, 0},
        {"two short of the most", near_most, 2},
        {"processor time unknown: no doubling", unknown, 2},
        {"a worker's late look, short jobs", late_short, 0},
        {"a worker's late look, long jobs", late_long, 16},
    };
    for (const Row& row : rows) {
        GrowthState state = looked_state();
        EXPECT_EQ(workers_to_add(state, row.look), row.added) << row.what;
    }
}

// Guards against growth that climbs on where steps do not pay: a first step
// that does not speed the jobs up settles the count for SETTLED_LOOKS looks,
// and each further one for twice as long, so that over 2,000 looks (40 s)
// a walk held up by something else than its workers adds only a few. Deeply
// blocked, the first step doubles the count; those after a step that did
// not pay add a quarter.
TEST(GrowthTest, StepsThatDoNotPaySettleLongerEachTime) {
    struct Row {
        const char* what;
        double cpu_share;
        double jobs_a_second;
        const char* steps;
    };
    const Row rows[] = {
        {"waiting", 0.22, 1000, "0+2 28+2 81+3 184+3 387+4 790+5 1593+6 "},
        {"deeply blocked, long jobs", 0.05, 100, "0+8 31+4 87+5 193+6 399+7 805+9 1611+11 "},
    };
    for (const Row& row : rows) {
        GrowthState state = looked_state();
        unsigned workers = 8;
        std::string steps;
        for (int k = 0; k < 2000; ++k) {
            const unsigned more =
                workers_to_add(state, busy_look(workers, 16, row.cpu_share, row.jobs_a_second));
            if (more > 0) {
                steps += std::to_string(k) + "+" + std::to_string(more) + " ";
            }
            workers += more;
        }
        EXPECT_EQ(steps, row.steps) << row.what;
    }
}

// Guards against growth that stops while each step pays: on a slow share the
// jobs finish faster with every worker, and the count climbs to the most in
// a few looks (doubling where the workers are deeply blocked).
TEST(GrowthTest, StepsThatPayGoOnToTheMost) {
    struct Row {
        double cpu_share;
        int looks;
    };
    for (const Row row : {Row{0.22, 14}, Row{0.02, 3}}) {
        GrowthState state = looked_state();
        unsigned workers = 8;
        int looks = 0;
        while (workers < 64 && looks < 100) {
            const double rate = 100.0 * workers; // each worker adds its share
            workers += workers_to_add(state, busy_look(workers, 16, row.cpu_share, rate));
            ++looks;
        }
        EXPECT_EQ(workers, 64u) << row.cpu_share;
        EXPECT_EQ(looks, row.looks) << row.cpu_share;
    }
}

// Guards against doubling that stops while it pays more than the workers
// it adds, and against doubling where jobs are short unless it did: a step
// that made the jobs finish DOUBLING_GAIN faster doubles again.
TEST(GrowthTest, DoublingGoesOnWhileItPays) {
    struct Row {
        const char* what;
        double second_jobs_a_second; // the first look: 100 a second, long jobs
        unsigned second_added;
    };
    const Row rows[] = {
        {"the jobs finished 40 times faster", 4000, 16},
        {"a doubling that did not pay", 40, 0},
    };
    for (const Row& row : rows) {
        GrowthState state = looked_state();
        EXPECT_EQ(workers_to_add(state, busy_look(8, 16, 0.05, 100)), 8u) << row.what;
        GrowthLook second = busy_look(16, 16, 0.05, row.second_jobs_a_second);
        second.jobs_finished = std::max<std::uint64_t>(second.jobs_finished, VERDICT_JOBS);
        second.wall_seconds = static_cast<double>(second.jobs_finished) / row.second_jobs_a_second;
        second.cpu_seconds = 0.05 * second.wall_seconds * 16;
        EXPECT_EQ(workers_to_add(state, second), row.second_added) << row.what;
    }
}

// Guards against a first step weighed against the walk's start, whose jobs
// (the top's listing, its first runs of entries, while the workers start)
// are unlike those after: it is taken as paid.
TEST(GrowthTest, TheFirstStepIsNotWeighed) {
    GrowthState state;
    std::string added;
    unsigned workers = 8;
    for (unsigned jobs : {400u, 20u, 20u, 20u}) {
        GrowthLook look = busy_look(workers, 16, 0.22, 0);
        look.jobs_finished = jobs;
        const unsigned more = workers_to_add(state, look);
        added += std::to_string(more) + " ";
        workers += more;
    }
    // Fewer jobs after the first step than before it, and yet a second.
    EXPECT_EQ(added, "2 0 2 0 ");
}

// Guards against a verdict on a step taken from a look or two, whose few
// jobs say more about chance than about the step: the looks after a step
// add up until they finished VERDICT_JOBS, or VERDICT_LOOKS passed.
TEST(GrowthTest, StepsAreJudgedOnEnoughJobs) {
    struct Row {
        const char* what;
        std::vector<unsigned> jobs; // finished in each look, by 8 workers and more
        std::string added;
    };
    const Row rows[] = {
        {"a lull after the step, then a rush: it paid", {20, 10, 40, 20}, "2 0 2 0 "},
        {"a lull after the step, then the same: it did not", {20, 10, 22, 20}, "2 0 0 0 "},
        {"too few jobs for VERDICT_LOOKS looks: judged then",
         {1, 1, 1, 1, 1, 1, 1},
         "2 0 0 0 0 0 0 "},
        {"few jobs, faster: judged then, and paid", {1, 1, 1, 1, 1, 4, 1}, "2 0 0 0 0 2 0 "},
    };
    for (const Row& row : rows) {
        GrowthState state = looked_state();
        unsigned workers = 8;
        std::string added;
        for (unsigned jobs : row.jobs) {
            GrowthLook look = busy_look(workers, 16, 0.22, 0);
            look.jobs_finished = jobs;
            const unsigned more = workers_to_add(state, look);
            added += std::to_string(more) + " ";
            workers += more;
        }
        EXPECT_EQ(added, row.added) << row.what;
    }
}

// Guards against the first workers all started before the first step, and
// against starts where no job waits for them: what a worker going for a job
// decides.
TEST(GrowthTest, WorkersStartAsTheirJobsQueue) {
    struct Row {
        const char* what;
        StartLook look;
        bool starts;
    };
    const StartLook queued{.workers = 3, .first_workers = 16, .queued = 5};
    StartLook all_started = queued;
    all_started.workers = 16;
    StartLook grown = queued;
    grown.workers = 20;
    StartLook own_job_only = queued;
    own_job_only.queued = 1;
    StartLook sleeper = queued;
    sleeper.sleeping = true;
    StartLook stopping = queued;
    stopping.stopping = true;
    StartLook memory_short = queued;
    memory_short.memory_short = true;
    const Row rows[] = {
        {"jobs queue beyond its own", queued, true},
        {"two queued, one its own", StartLook{.workers = 1, .first_workers = 2, .queued = 2}, true},
        {"the walk's count started", all_started, false},
        {"grown past it while blocked", grown, false},
        {"only its own job waits", own_job_only, false},
        {"a sleeper takes the rest", sleeper, false},
        {"the walk stops", stopping, false},
        {"memory short", memory_short, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(start_another(row.look), row.starts) << row.what;
    }
    // A chain of workers, each going for a job with many queued, starts the
    // walk's count and no more.
    StartLook chain{.workers = 1, .first_workers = 16, .queued = 100};
    while (start_another(chain)) {
        ++chain.workers;
    }
    EXPECT_EQ(chain.workers, 16u);
}

} // namespace
