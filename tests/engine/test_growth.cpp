// The growth of workers on a made-up clock: looks of 20 ms each, with the
// processor time, jobs and workers each case gives.
#include <gtest/gtest.h>

#include <string>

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
    GrowthLook unknown = busy_look(8, 16, 0.05, 1000);
    unknown.cpu_seconds = -1; // a host that cannot tell: taken to wait
    const Row rows[] = {
        {"blocked on a slow share", busy_look(8, 16, 0.05, 1000), 2},
        {"blocked, few workers", busy_look(2, 16, 0.01, 1000), 1},
        {"9 workers warm on 15 cores (7 cores' worth used)", busy_look(9, 15, 7.0 / 15, 1000), 0},
        {"16 workers on 8 cores, busy", busy_look(16, 8, 0.8, 1000), 0},
        {"16 workers on 8 cores, waiting", busy_look(16, 8, 0.2, 1000), 4},
        {"a worker sleeps", idle, 0},
        {"nothing queued", empty, 0},
        {"memory short", short_of_memory, 0},
        {"at the most", at_most, 0},
        {"two short of the most", near_most, 2},
        {"processor time unknown", unknown, 2},
    };
    for (const Row& row : rows) {
        GrowthState state;
        EXPECT_EQ(workers_to_add(state, row.look), row.added) << row.what;
    }
}

// Guards against growth that climbs on where steps do not pay: a first step
// that does not speed the jobs up settles the count for SETTLED_LOOKS looks,
// and each further one for twice as long, so that over 2,000 looks (40 s)
// a walk held up by something else than its workers adds only a few.
TEST(GrowthTest, StepsThatDoNotPaySettleLongerEachTime) {
    GrowthState state;
    unsigned workers = 8;
    std::string steps;
    for (int k = 0; k < 2000; ++k) {
        const unsigned more = workers_to_add(state, busy_look(workers, 16, 0.1, 1000));
        if (more > 0) {
            steps += std::to_string(k) + "+" + std::to_string(more) + " ";
        }
        workers += more;
    }
    EXPECT_EQ(steps, "0+2 27+2 79+3 181+3 383+4 785+5 1587+6 ");
}

// Guards against growth that stops while each step pays: on a slow share the
// jobs finish faster with every worker, and the count climbs to the most in
// a few looks.
TEST(GrowthTest, StepsThatPayGoOnToTheMost) {
    GrowthState state;
    unsigned workers = 8;
    int looks = 0;
    while (workers < 64 && looks < 100) {
        const double rate = 100.0 * workers; // each worker adds its share
        workers += workers_to_add(state, busy_look(workers, 16, 0.02, rate));
        ++looks;
    }
    EXPECT_EQ(workers, 64u);
    EXPECT_EQ(looks, 11);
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
