// Worker threads that read ahead of the walk. A task is claimed exactly once:
// by a worker, or by whoever needs its result first, who then runs it on the
// spot. So the walk never waits for a task that nobody is running, and a run
// with no workers does every task in the walk, in walk order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct WorkPool {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable task_done;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::size_t sleeping = 0; // workers waiting for a job
    bool stopping = false;
};

void pool_start(WorkPool& pool, unsigned workers);
// Lets the workers finish the jobs they are running; queued jobs are dropped.
void pool_stop(WorkPool& pool);
void pool_submit(WorkPool& pool, std::function<void()> job);

enum TaskPhase { TASK_PENDING, TASK_RUNNING, TASK_DONE };

struct TaskState {
    std::atomic<int> phase{TASK_PENDING};
    std::atomic<bool> awaited{false}; // someone waits: its finish must wake them
};

// True when the caller now owns the task and must run it, then finish it.
bool claim_task(TaskState& task);
void finish_task(WorkPool* pool, TaskState& task);
bool task_done(const TaskState& task);
// Waits until the task is done; false at once when nobody has claimed it yet.
bool await_task(WorkPool* pool, TaskState& task);
// Waits until any task finishes, or a while has passed.
void await_any_task(WorkPool& pool);

// Runs piece(0) .. piece(count - 1), on up to helpers workers of the pool and
// on the calling thread, and returns when all are done. piece must be safe to
// run on several threads at once.
void run_pieces(WorkPool* pool, std::size_t count, unsigned helpers,
                const std::function<void(std::size_t)>& piece);
