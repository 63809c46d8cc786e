// Scheduling: jobs claimed by whoever runs them, the printer running or
// awaiting the job it needs next, whether a worker may list a directory
// ahead, and directories let go once left or taken apart when the walk will
// not enter them.
#include <algorithm>
#include <new>

#include "engine/engine_internal.h"
#include "engine/handles.h"
#include "host/exceptions.h"

JobPhase& job_phase(const Job& job) {
    return job.chunk == NO_INDEX ? job.node->phase : job.node->chunks[job.chunk].phase;
}

bool claim_job(JobPhase& phase) {
#if VEMRO_WITH_THREADS
    int expected = JOB_PENDING;
    return phase.compare_exchange_strong(expected, JOB_RUNNING);
#else
    if (phase != JOB_PENDING) {
        return false;
    }
    phase = JOB_RUNNING;
    return true;
#endif
}

bool run_job(Engine& engine, const Job& job, BufferSpace& buffers, Reservation* reservation,
             WorkerTurn* turn) {
    EngineNode& node = *job.node;
    if (engine.run->limits.before_job != nullptr) {
        engine.run->limits.before_job(job.chunk == NO_INDEX ? node.number
                                                            : node.chunks[job.chunk].number);
    }
    if (job.chunk == NO_INDEX) {
        return list_node(engine, job.node, reservation, turn);
    }
    judge_chunk(engine, job.node, job.chunk, buffers, turn);
    return true;
}

bool may_list_ahead(Engine& engine, EngineNode& node, Reservation& reservation) {
    const EngineLimits& limits = engine.run->limits;
    std::size_t sides = engine.listing_run ? 1 : 2;
    std::size_t used = engine.shared.entries_held + engine.shared.quotas_taken;
    if (node.too_large_ahead || used >= limits.window_entries ||
        engine.bytes_ahead >= limits.window_bytes) {
        return false;
    }
    if (engine.shared.handles_open + engine.shared.handles_reserved + sides >
        limits.handle_budget) {
        return false;
    }
    engine.shared.handles_reserved += sides;
    reservation.handles = sides;
    // An equal quota of the window for each worker there is now, so that
    // listings read at once stay within twice the window, and workers added
    // while the others are blocked each get listings too; a directory larger
    // than its quota is left to the printer.
    const unsigned sharers = std::max({limits.threads, workers_count(engine), 1u});
    reservation.quota = std::max<std::size_t>(limits.window_entries / sharers, 1);
    engine.shared.quotas_taken += reservation.quota;
    return true;
}

// Runs a job the caller needs done, unless someone else runs it; returns
// when it is done.
void run_or_await(Engine& engine, const Job& job) {
    JobPhase& phase = job_phase(job);
    for (;;) {
        if (engine.memory_short && workers_running(engine)) {
            // Memory ran out on a worker: the printer goes on alone, which
            // needs the least, and runs again what did not get done.
            workers_stop(engine);
        }
        if (claim_job(phase)) {
            workers_job_runs(engine);
            VEMRO_TRY {
                run_job(engine, job, engine.buffers, nullptr, nullptr);
            }
            VEMRO_CATCH(const std::bad_alloc&) {
                if (!workers_running(engine)) {
                    VEMRO_RETHROW();
                }
                phase = JOB_PENDING;
                engine.memory_short = true;
                continue;
            }
            // Done by its commit already: nobody waits on the printer's
            // own job, so the lock is not needed to say so.
            phase = JOB_DONE;
            workers_job_ran(engine);
            return;
        }
        if (phase == JOB_DONE) {
            return;
        }
        workers_await(engine, phase);
    }
}

void release_node(Engine& engine, EngineNode& node) {
    DroppedDirs dropped(engine);
    Wakes wakes;
    {
        EngineLock lock(engine.shared.mutex);
        if (node.counted) {
            engine.shared.entries_held -= node.listing1.count + node.listing2.count;
            node.counted = false;
        }
        unpark(engine, node);
        take_handles(node, dropped);
        workers_room_made(engine, wakes); // the read-ahead window has room again
    }
    workers_wake(engine, wakes);
    close_dropped(dropped);
    // Its children are done and gone: the names they pointed at may go too.
    node.entries = std::vector<EntryWork>();
    node.listing1 = Listing{};
    node.listing2 = Listing{};
}

namespace {

// Claims a job to drop it, or waits for whoever runs it; true when it ran.
bool drop_job(Engine& engine, JobPhase& phase) {
    for (;;) {
        if (claim_job(phase)) {
            workers_job_done(engine, phase);
            return false;
        }
        if (phase == JOB_DONE) {
            return true;
        }
        workers_await(engine, phase);
    }
}

} // namespace

// Takes apart a directory read ahead that the walk will not enter, with all
// read ahead below it: jobs not yet run are dropped, those running awaited,
// and the directories let go from the bottom up. True when its listing ran.
bool drop_read_ahead(Engine& engine, const NodePtr& dropped) {
    std::vector<NodePtr> nodes{dropped};
    bool listed = false;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        EngineNode& node = *nodes[k];
        const bool ran = drop_job(engine, node.phase);
        listed = listed || (k == 0 && ran);
        std::uint64_t bytes = 0;
        for (std::size_t c = 0; c < node.chunk_count; ++c) {
            drop_job(engine, node.chunks[c].phase);
            bytes += node.chunks[c].bytes;
        }
        engine.bytes_ahead -= std::min<std::uint64_t>(engine.bytes_ahead, bytes);
        for (EntryWork& work : node.entries) {
            if (work.child) {
                nodes.push_back(std::move(work.child));
            }
        }
    }
    for (std::size_t k = nodes.size(); k > 0; --k) {
        release_node(engine, *nodes[k - 1]);
    }
    return listed;
}
