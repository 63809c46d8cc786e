#include "engine/growth.h"

#include <algorithm>

namespace {

// Whether the workers wait on something other than the processor: the time
// they used is well under what the cores they can run on would give. Where
// the host cannot say, they are taken to wait.
bool workers_wait(const GrowthLook& look) {
    if (look.cpu_seconds < 0) {
        return true;
    }
    const unsigned usable = std::max(1u, std::min(look.workers, look.cores));
    return look.cpu_seconds < BLOCKED_SHARE * look.wall_seconds * usable;
}

} // namespace

unsigned workers_to_add(GrowthState& state, const GrowthLook& look) {
    const double rate =
        look.wall_seconds > 0 ? static_cast<double>(look.jobs_finished) / look.wall_seconds : 0;
    if (state.stepped) {
        state.stepped = false;
        if (rate < STEP_GAIN * state.rate_before) {
            state.settled_looks =
                std::min(MOST_SETTLED_LOOKS, SETTLED_LOOKS << std::min(state.failed_steps, 14u));
            ++state.failed_steps;
            return 0;
        }
    }
    if (state.settled_looks > 0) {
        --state.settled_looks;
        return 0;
    }
    if (!look.all_busy || !look.queued || look.workers >= look.most_workers || look.memory_short ||
        !workers_wait(look)) {
        return 0;
    }
    state.rate_before = rate;
    state.stepped = true;
    return std::min(std::max(1u, look.workers / STEP_DIVISOR), look.most_workers - look.workers);
}

bool start_another(const StartLook& look) {
    // Another job than its own waits, and nobody sleeps who would take it.
    return look.workers < look.first_workers && look.queued >= 2 && !look.sleeping &&
           !look.stopping && !look.memory_short;
}
