#include "engine/growth.h"

#include <algorithm>

namespace {

// Whether the workers wait on something other than the processor: the time
// they used is under share of what the cores they can run on would give.
// Where the host cannot say, they are taken to wait.
bool workers_wait(const GrowthLook& look, double share) {
    if (look.cpu_seconds < 0) {
        return true;
    }
    const unsigned usable = std::max(1u, std::min(look.workers, look.cores));
    return look.cpu_seconds < share * look.wall_seconds * usable;
}

double rate_since(const GrowthState& state) {
    return state.wall_since > 0 ? static_cast<double>(state.jobs_since) / state.wall_since : 0;
}

// Whether the workers spent LONG_JOB_SECONDS a job at least.
bool jobs_take_long(const GrowthLook& look) {
    return look.workers * look.wall_seconds >=
           LONG_JOB_SECONDS * static_cast<double>(std::max<std::uint64_t>(look.jobs_finished, 1));
}

void start_window(GrowthState& state) {
    state.jobs_since = 0;
    state.wall_since = 0;
    state.looks_since = 0;
}

} // namespace

unsigned workers_to_add(GrowthState& state, const GrowthLook& look) {
    const bool first = !state.looked;
    state.looked = true;
    state.jobs_since += look.jobs_finished;
    state.wall_since += look.wall_seconds;
    ++state.looks_since;
    if (state.stepped) {
        if (state.jobs_since < VERDICT_JOBS && state.looks_since < VERDICT_LOOKS) {
            return 0;
        }
        state.stepped = false;
        state.doubling_paid =
            state.doubled && rate_since(state) >= DOUBLING_GAIN * state.rate_before;
        if (rate_since(state) < STEP_GAIN * state.rate_before) {
            state.settled_looks =
                std::min(MOST_SETTLED_LOOKS, SETTLED_LOOKS << std::min(state.failed_steps, 14u));
            ++state.failed_steps;
            start_window(state);
            return 0;
        }
        // The looks since the step are those the next one is weighed against.
    }
    if (state.settled_looks > 0) {
        --state.settled_looks;
        return 0;
    }
    if (!look.all_busy || !look.queued || look.workers >= look.most_workers || look.memory_short ||
        !workers_wait(look, BLOCKED_SHARE) || (look.late && !jobs_take_long(look))) {
        start_window(state); // not looks a step can be weighed against
        return 0;
    }
    // The first look's jobs are those of the walk's start (the top's listing,
    // its first runs of entries) while the workers start: no rate to weigh
    // a step against.
    state.rate_before = first ? 0 : rate_since(state);
    state.stepped = true;
    start_window(state);
    state.doubled = look.cpu_seconds >= 0 && state.failed_steps == 0 &&
                    workers_wait(look, DEEPLY_BLOCKED_SHARE) &&
                    (jobs_take_long(look) || state.doubling_paid);
    const unsigned step = state.doubled ? look.workers : look.workers / STEP_DIVISOR;
    return std::min(std::max(1u, step), look.most_workers - look.workers);
}

bool start_another(const StartLook& look) {
    // Another job than its own waits, and nobody sleeps who would take it.
    return look.workers < look.first_workers && look.queued >= 2 && !look.sleeping &&
           !look.stopping && !look.memory_short;
}
