#include "fs/work_pool.h"

#include <chrono>
#include <memory>

namespace {

void work(WorkPool& pool) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            ++pool.sleeping;
            pool.work_ready.wait(lock, [&] { return pool.stopping || !pool.jobs.empty(); });
            --pool.sleeping;
            if (pool.stopping) {
                return;
            }
            job = std::move(pool.jobs.front());
            pool.jobs.pop_front();
        }
        job();
    }
}

struct PieceRun {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::size_t count = 0;
    const std::function<void(std::size_t)>* piece = nullptr;
};

// Runs pieces until none is left to claim. A helper that starts after the
// last piece was claimed touches nothing but the shared counters.
void run_claimed_pieces(PieceRun& run, WorkPool* pool) {
    for (;;) {
        std::size_t k = run.next.fetch_add(1);
        if (k >= run.count) {
            return;
        }
        (*run.piece)(k);
        if (run.finished.fetch_add(1) + 1 == run.count && pool != nullptr) {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->task_done.notify_all();
        }
    }
}

} // namespace

void pool_start(WorkPool& pool, unsigned workers) {
    for (unsigned k = 0; k < workers; ++k) {
        pool.threads.emplace_back(work, std::ref(pool));
    }
}

void pool_stop(WorkPool& pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
        pool.jobs.clear();
    }
    pool.work_ready.notify_all();
    for (std::thread& thread : pool.threads) {
        thread.join();
    }
    pool.threads.clear();
}

void pool_submit(WorkPool& pool, std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.jobs.push_back(std::move(job));
        // A sleeping worker is woken only when the awake ones have more
        // queued than they can take at once: short jobs (files in the page
        // cache) then run on few threads without a wake-up each, and slow
        // ones (a cold disk) wake as many workers as they keep busy.
        std::size_t awake = pool.threads.size() - pool.sleeping;
        wake = pool.sleeping > 0 && pool.jobs.size() > awake;
    }
    if (wake) {
        pool.work_ready.notify_one();
    }
}

bool claim_task(TaskState& task) {
    int expected = TASK_PENDING;
    return task.phase.compare_exchange_strong(expected, TASK_RUNNING);
}

void finish_task(WorkPool* pool, TaskState& task) {
    task.phase.store(TASK_DONE);
    // Most tasks finish before anyone needs them: only a task someone waits
    // for takes the lock and wakes. A waiter marks the task before it looks
    // at the phase, so one of the two always sees the other.
    if (pool == nullptr || !task.awaited.load()) {
        return;
    }
    { std::lock_guard<std::mutex> lock(pool->mutex); }
    pool->task_done.notify_all();
}

bool task_done(const TaskState& task) {
    return task.phase.load() == TASK_DONE;
}

bool await_task(WorkPool* pool, TaskState& task) {
    if (task.phase.load() == TASK_PENDING) {
        return false;
    }
    if (pool == nullptr || task_done(task)) {
        return true;
    }
    task.awaited.store(true);
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->task_done.wait(lock, [&] { return task_done(task); });
    return true;
}

void await_any_task(WorkPool& pool) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.task_done.wait_for(lock, std::chrono::milliseconds(50));
}

void run_pieces(WorkPool* pool, std::size_t count, unsigned helpers,
                const std::function<void(std::size_t)>& piece) {
    auto run = std::make_shared<PieceRun>();
    run->count = count;
    run->piece = &piece;
    if (pool != nullptr) {
        for (unsigned k = 0; k + 1 < count && k < helpers; ++k) {
            pool_submit(*pool, [run, pool] { run_claimed_pieces(*run, pool); });
        }
    }
    run_claimed_pieces(*run, pool);
    if (run->finished.load() == count) {
        return;
    }
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->task_done.wait(lock, [&] { return run->finished.load() == count; });
}
