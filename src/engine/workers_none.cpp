// The engine without threads: every job runs on the printer, when it needs
// it, in report order.
#include "engine/engine_internal.h"

// Keeps only the effects callers rely on without workers: jobs marked done, closed handles
// uncounted, pieces run in turn.
struct EngineWorkers {};

unsigned workers_start(Engine&, unsigned) {
    return 0;
}

void workers_stop(Engine&) {}

void workers_reserve(Engine&, std::size_t) {}

void workers_push(Engine&, const Job&) {}

// The jobs passed in are not queued: run_or_await claims each by its phase once the walk needs it.
void workers_commit(Engine&, std::vector<Job>&, JobPhase& phase, WorkerTurn*, Wakes&) {
    phase = JOB_DONE;
}

void workers_await(Engine&, JobPhase&) {}

void workers_job_runs(Engine&) {}

void workers_job_ran(Engine&) {}

void workers_job_done(Engine&, JobPhase& phase) {
    phase = JOB_DONE;
}

bool workers_await_handle(Engine&) {
    return false;
}

void workers_handle_released(Engine&) {}

void workers_room_made(Engine&, Wakes&) {}

void workers_wake(Engine&, const Wakes&) {}

void workers_handles_closed(Engine& engine, std::size_t count, WorkerTurn*) {
    EngineLock lock(engine.shared.mutex);
    engine.shared.handles_open -= count;
}

void workers_run_pieces(Engine&, std::size_t count, BufferSpace& mine,
                        const std::function<void(std::size_t, ReadBuffers)>& piece) {
    // Each piece ends before the next starts, so all can share one buffer.
    for (std::size_t k = 0; k < count; ++k) {
        piece(k, buffers_of(mine));
    }
}

// False makes run_or_await rethrow std::bad_alloc instead of trying the job again.
bool workers_running(const Engine&) {
    return false;
}

// may_list_ahead raises this zero to 1 before dividing by it.
unsigned workers_count(const Engine&) {
    return 0;
}
