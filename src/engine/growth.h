// How many workers join at one look of the printer at its workers, and
// whether a worker going for a job starts another first: pure functions of
// what they saw (and of the growth's own state), so that they can be tried
// on a made-up clock.
#pragma once

#include <cstddef>
#include <cstdint>

// What the printer saw since its last look (processor and wall time in seconds).
struct GrowthLook {
    double cpu_seconds = -1; // the process's, all threads; below 0: unknown
    double wall_seconds = 0;
    std::uint64_t jobs_finished = 0;
    unsigned workers = 0;      // started
    unsigned most_workers = 0; // there may be
    unsigned cores = 1;        // the host runs at once
    bool all_busy = false;     // no worker sleeps for want of a job
    bool queued = false;       // jobs wait for a worker
    bool memory_short = false;
    // Taken by a worker: the printer has neither waited on jobs nor
    // finished one of its own for a while. Only long jobs then tell that the
    // walk is held up by them.
    bool late = false;
};

// What growth remembers from look to look. A few looks' jobs are too few to
// tell a step's gain from chance: the rates before and after a step are
// taken over runs of looks that finished VERDICT_JOBS at least.
struct GrowthState {
    double rate_before = 0;     // jobs a second before the last step
    bool stepped = false;       // the last step's verdict is to come
    unsigned settled_looks = 0; // looks to go before growth is tried again
    unsigned failed_steps = 0;  // steps that did not pay: each settles longer
    bool looked = false;        // a look was taken before
    bool doubled = false;       // the last step doubled the workers
    bool doubling_paid = false; // and the jobs finished DOUBLING_GAIN faster
    // The looks since the last step, or since its verdict.
    std::uint64_t jobs_since = 0;
    double wall_since = 0;
    unsigned looks_since = 0;
};

// Workers blocked on a disk or a network use less than this part of the
// processor time their cores could give; workers held up by the cores or by
// each other use more.
constexpr double BLOCKED_SHARE = 0.5;
// A step pays when the jobs finish at least this much faster after it.
constexpr double STEP_GAIN = 1.1;
// Looks settled after the first step that did not pay; doubled after each
// further one, so that a walk that cores or the lock hold up stays near the
// count it started with.
constexpr unsigned SETTLED_LOOKS = 25;
constexpr unsigned MOST_SETTLED_LOOKS = 1u << 14;
// Workers added at a step: this fraction of those running, at least one;
// as many again as run where they use less than DEEPLY_BLOCKED_SHARE of
// their cores, no step has failed to pay yet, and their jobs take
// LONG_JOB_SECONDS at least or the last step doubled them and the jobs
// finished DOUBLING_GAIN faster for it (a slow share: each waits on the
// network, the host idles; warm jobs take less, even on a host that others
// keep busy).
constexpr unsigned STEP_DIVISOR = 4;
constexpr double DEEPLY_BLOCKED_SHARE = 0.2;
constexpr double LONG_JOB_SECONDS = 0.008;
constexpr double DOUBLING_GAIN = 1.5;
// Jobs that looks after a step finish before its verdict, unless
// VERDICT_LOOKS pass first (jobs that take long: large files).
constexpr std::uint64_t VERDICT_JOBS = 32;
constexpr unsigned VERDICT_LOOKS = 5;

// How many workers to add now (none, mostly); updates state.
unsigned workers_to_add(GrowthState& state, const GrowthLook& look);

// What a worker saw as it went for a job, under the lock. The walk's first
// workers are started as their jobs queue, not all before the first step:
// a short walk then pays for no more threads than it keeps busy.
struct StartLook {
    unsigned workers = 0;       // started, or being started
    unsigned first_workers = 0; // the walk's own count, before any growth
    std::size_t queued = 0;     // jobs waiting, the one this worker takes among them
    bool sleeping = false;      // a worker sleeps, and the push woke it
    bool stopping = false;
    bool memory_short = false;
};

// Whether the worker starts one more before it takes its job.
bool start_another(const StartLook& look);
