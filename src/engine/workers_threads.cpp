// The engine's threads: workers that take jobs from two stacks (runs of
// entries to judge first, then directories to list while the read-ahead
// window has room), the lock that guards the walk's bookkeeping, and the
// waits of the thread that prints. The only part of the tool that knows
// about threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "engine/engine_internal.h"
#include "engine/growth.h"
#include "host/host.h"

#if !defined(_WIN32)
// Workers need little stack: nothing of theirs recurses, and their buffers
// are on the heap. The default of several MiB a thread would take the
// address space that a limit of it leaves the walk.
using WorkerThread = pthread_t;
constexpr std::size_t WORKER_STACK = 256 * 1024;
#else
using WorkerThread = std::thread;
constexpr std::size_t WORKER_STACK = 1024 * 1024; // what Windows reserves for a thread
#endif
// The address space a worker takes: its stack, its read buffers, its
// batch's space and what its ring maps.
constexpr std::uint64_t WORKER_SPACE = WORKER_STACK + 8 * READ_SIZE;

struct EngineWorkers {
    std::mutex mutex;
    std::condition_variable work_ready;  // a job was pushed, or the window made room
    std::condition_variable job_done;    // a job someone waits for is done
    std::condition_variable handle_back; // a directory handle was closed
    // Runs of entries to judge, in the order they were made (the order in
    // which their directories were listed, close to the report's): taken
    // from chunk_head on.
    std::vector<Job> chunks;
    std::size_t chunk_head = 0;
    // Directories to list, a heap: the deepest first (the walk goes down
    // before it goes on), and of one depth the one the report comes to first.
    std::vector<Job> listings;
    std::deque<std::function<void()>> helpers; // pieces of a large file
    std::vector<WorkerThread> threads;
    // Each worker's buffers and batches, one for each there may be: they
    // outlive the workers, so that their mappings go once the workers have
    // all quit, not while the others still run, each unmapping waiting on
    // the others and interrupting the cores they run on.
    std::unique_ptr<BufferSpace[]> spaces;
    unsigned spaces_taken = 0;
    std::size_t sleeping = 0;
    std::size_t waiting_for_handles = 0;
    bool printer_waiting = false;
    unsigned most = 0; // workers there may be, once the printer waits on blocked ones
    // The process's processor time (below 0: unknown), and when, as the
    // walk last looked at growing (or the workers started).
    double cpu_seen = -1;
    std::chrono::steady_clock::time_point seen_at{};
    unsigned cores = 1;
    // How long the printer has waited on jobs since that look: on a slow share
    // it waits a little on each of many.
    std::chrono::steady_clock::duration waited{};
    std::uint64_t jobs_finished = 0;
    std::uint64_t jobs_seen = 0; // at the last look
    GrowthState growth;
    // The walk's own count of workers, started as their jobs queue (the
    // first at the start), and those being started outside the lock.
    unsigned first_workers = 0;
    unsigned starting = 0;
    bool stopping = false;
    unsigned running = 0; // workers that have not quit, or are being started
};

namespace {

constexpr auto HANDLE_WAIT = std::chrono::milliseconds(5);
// Tries at the lock before a thread sleeps on it: held only for short
// stretches, it is free again sooner than a sleeper could be woken, and
// every worker meets it at the end of each job.
constexpr int LOCK_TRIES = 200;

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::unique_lock<std::mutex> take_lock(std::mutex& mutex) {
    for (int k = 0; k < LOCK_TRIES; ++k) {
        if (mutex.try_lock()) {
            return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        }
        spin_pause();
    }
    return std::unique_lock<std::mutex>(mutex);
}

void take_lock_again(std::unique_lock<std::mutex>& lock) {
    lock = take_lock(*lock.release());
}

// How long the printer waits on jobs, in all, between its looks at whether more
// workers would help.
constexpr auto GROWTH_WAIT = std::chrono::milliseconds(20);

// The next job a worker may take, under the lock; false when none may run now.
// Whether listing a comes after listing b.
bool listed_later(const Job& a, const Job& b) {
    if (a.node->depth != b.node->depth) {
        return a.node->depth < b.node->depth;
    }
    return a.node->order > b.node->order;
}

// Jobs a worker lets go of under the lock wait here until it lets go of the
// lock: a job may hold the last hold on a directory the printer has left,
// whose handles, closed, take the lock.
struct JobBin {
    static constexpr std::size_t SIZE = 8;
    Job jobs[SIZE];
    std::size_t count = 0;
};

void put_in_bin(JobBin& bin, Job& job) {
    bin.jobs[bin.count++] = std::move(job);
}

// Outside the lock.
void empty_bin(JobBin& bin) {
    for (std::size_t k = 0; k < bin.count; ++k) {
        bin.jobs[k] = Job{};
    }
    bin.count = 0;
}

// Puts job in the bin, emptied first (outside the lock) when full.
void keep_in_bin(std::unique_lock<std::mutex>& lock, JobBin& bin, Job& job) {
    if (bin.count == JobBin::SIZE) {
        lock.unlock();
        empty_bin(bin);
        take_lock_again(lock);
    }
    put_in_bin(bin, job);
}

// Moves the first listing out, into job.
void pop_listing(EngineWorkers& workers, Job& job) {
    std::pop_heap(workers.listings.begin(), workers.listings.end(), listed_later);
    job = std::move(workers.listings.back());
    workers.listings.pop_back();
}

// Jobs done already go into bin; false when none may run now, or the bin is
// full.
bool next_job(Engine& engine, EngineWorkers& workers, Job& job, Reservation& reservation,
              JobBin& bin) {
    while (workers.chunk_head < workers.chunks.size()) {
        Job& first = workers.chunks[workers.chunk_head];
        const bool pending = job_phase(first) == JOB_PENDING;
        if (!pending && bin.count == JobBin::SIZE) {
            return false;
        }
        if (pending) {
            job = std::move(first);
        } else {
            put_in_bin(bin, first);
        }
        if (++workers.chunk_head == workers.chunks.size()) {
            workers.chunks.clear();
            workers.chunk_head = 0;
        }
        if (pending) {
            return true;
        }
    }
    while (!workers.listings.empty()) {
        const Job& top = workers.listings.front();
        if (job_phase(top) != JOB_PENDING || top.node->too_large_ahead || top.node->met_again) {
            // The printer took it, or lists it when it gets there.
            if (bin.count == JobBin::SIZE) {
                return false;
            }
            Job stale;
            pop_listing(workers, stale);
            put_in_bin(bin, stale);
            continue;
        }
        if (!may_list_ahead(engine, *top.node, reservation)) {
            return false;
        }
        pop_listing(workers, job);
        return true;
    }
    return false;
}

void push_job(EngineWorkers& workers, Job job) {
    if (job.chunk != NO_INDEX) {
        workers.chunks.push_back(std::move(job));
        return;
    }
    workers.listings.push_back(std::move(job));
    std::push_heap(workers.listings.begin(), workers.listings.end(), listed_later);
}

bool start_thread(Engine& engine, WorkerThread& thread);

// Jobs and helpers waiting for a worker, under the lock.
std::size_t jobs_queued(const EngineWorkers& workers) {
    return workers.chunks.size() - workers.chunk_head + workers.listings.size() +
           workers.helpers.size();
}

unsigned workers_started(const EngineWorkers& workers) {
    return static_cast<unsigned>(workers.threads.size()) + workers.starting;
}

StartLook start_look(const Engine& engine, const EngineWorkers& workers) {
    StartLook look;
    look.workers = workers_started(workers);
    look.first_workers = std::min(workers.first_workers, workers.most);
    look.queued = jobs_queued(workers);
    look.sleeping = workers.sleeping > 0;
    look.stopping = workers.stopping;
    look.memory_short = engine.memory_short;
    return look;
}

void note_threads(Engine& engine, const EngineWorkers& workers) {
    EngineStats* stats = engine.run->stats;
    if (stats != nullptr) {
        stats->most_threads_running =
            std::max(stats->most_threads_running, static_cast<unsigned>(workers.threads.size()));
    }
}

// Starts one more worker, the lock let go meanwhile: a thread takes longer
// to start than many jobs take to commit. It counts as running from here.
void start_beside(Engine& engine, EngineWorkers& workers, std::unique_lock<std::mutex>& lock) {
    ++workers.starting;
    ++workers.running;
    lock.unlock();
    WorkerThread thread;
    const bool started = start_thread(engine, thread);
    take_lock_again(lock);
    --workers.starting;
    if (started) {
        workers.threads.push_back(std::move(thread)); // within the room reserved for the most
        note_threads(engine, workers);
    } else {
        --workers.running;
        workers.first_workers = 0; // the system has no more to give
        workers.most = workers_started(workers);
    }
    if (workers.stopping && workers.starting == 0) {
        workers.job_done.notify_all();
    }
}

void work(Engine& engine) {
    EngineWorkers& workers = *engine.workers;
    JobBin bin;
    std::unique_lock<std::mutex> lock(workers.mutex);
    BufferSpace& buffers = workers.spaces[workers.spaces_taken++];
    for (;;) {
        if (workers.stopping) {
            break;
        }
        if (start_another(start_look(engine, workers))) {
            start_beside(engine, workers, lock);
            continue;
        }
        if (bin.count == JobBin::SIZE) {
            lock.unlock();
            empty_bin(bin);
            take_lock_again(lock);
            continue;
        }
        if (!workers.helpers.empty()) {
            std::function<void()> helper = std::move(workers.helpers.front());
            workers.helpers.pop_front();
            lock.unlock();
            helper();
            take_lock_again(lock);
            continue;
        }
        Job job;
        Reservation reservation;
        if (!next_job(engine, workers, job, reservation, bin)) {
            if (bin.count > 0) {
                lock.unlock();
                empty_bin(bin);
                take_lock_again(lock);
                continue; // the state may have changed meanwhile
            }
            ++workers.sleeping;
            workers.work_ready.wait(lock);
            --workers.sleeping;
            continue;
        }
        JobPhase& phase = job_phase(job);
        if (!claim_job(phase)) {
            give_back_locked(engine, reservation);
            keep_in_bin(lock, bin, job);
            continue;
        }
        lock.unlock();
        empty_bin(bin);
        bool ran = true;
        bool done = true;
        try {
            done = run_job(engine, job, buffers, job.chunk == NO_INDEX ? &reservation : nullptr);
        } catch (const std::bad_alloc&) {
            // Memory is short: the walk goes on with one worker fewer, and
            // whoever needs the job runs it again.
            ran = false;
        }
        take_lock_again(lock);
        if (!ran) {
            phase = JOB_PENDING;
            engine.memory_short = true;
            workers.job_done.notify_all();
            keep_in_bin(lock, bin, job);
            break;
        }
        phase = done ? JOB_DONE : JOB_PENDING;
        workers.jobs_finished += done ? 1 : 0;
        if (workers.printer_waiting) {
            workers.job_done.notify_all();
        }
        keep_in_bin(lock, bin, job);
    }
    lock.unlock();
    empty_bin(bin);
    take_lock_again(lock);
    --workers.running;
    workers.job_done.notify_all();
}

#if !defined(_WIN32)
void* work_on(void* engine) {
    work(*static_cast<Engine*>(engine));
    return nullptr;
}

// False when the system has no thread to give.
bool start_thread(Engine& engine, WorkerThread& thread) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(WORKER_STACK, PTHREAD_STACK_MIN));
    bool started = pthread_create(&thread, &attributes, work_on, &engine) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void join_thread(WorkerThread& thread) {
    pthread_join(thread, nullptr);
}
#else
bool start_thread(Engine& engine, WorkerThread& thread) {
    try {
        thread = std::thread(work, std::ref(engine));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void join_thread(WorkerThread& thread) {
    thread.join();
}
#endif

// One more worker, under the lock; false when the system has none to give.
bool add_worker(Engine& engine, EngineWorkers& workers) {
    WorkerThread thread;
    if (workers_started(workers) >= workers.most || !start_thread(engine, thread)) {
        workers.most = workers_started(workers);
        return false;
    }
    workers.threads.push_back(std::move(thread));
    ++workers.running;
    note_threads(engine, workers);
    return true;
}

// The walk has waited a while on jobs: more workers join where the growth
// function says they would help.
void grow_if_blocked(Engine& engine, EngineWorkers& workers) {
    const double cpu = host_cpu_seconds();
    const auto now = std::chrono::steady_clock::now();
    GrowthLook look;
    look.cpu_seconds = cpu >= 0 && workers.cpu_seen >= 0 ? cpu - workers.cpu_seen : -1;
    look.wall_seconds = std::chrono::duration<double>(now - workers.seen_at).count();
    look.jobs_finished = workers.jobs_finished - workers.jobs_seen;
    look.workers = workers_started(workers);
    look.most_workers = std::max(workers.most, look.workers);
    look.cores = workers.cores;
    look.all_busy = workers.sleeping == 0;
    look.queued = workers.chunk_head < workers.chunks.size() || !workers.listings.empty();
    look.memory_short = engine.memory_short;
    workers.cpu_seen = cpu;
    workers.seen_at = now;
    workers.jobs_seen = workers.jobs_finished;
    const unsigned more = workers_to_add(workers.growth, look);
    for (unsigned k = 0; k < more && add_worker(engine, workers); ++k) {
    }
}

void wake_for(EngineWorkers& workers, std::size_t jobs) {
    if (workers.sleeping == 0 || jobs == 0) {
        return;
    }
    if (jobs >= workers.sleeping) {
        workers.work_ready.notify_all();
    } else {
        for (std::size_t k = 0; k < jobs; ++k) {
            workers.work_ready.notify_one();
        }
    }
}

} // namespace

unsigned workers_start(Engine& engine, unsigned threads) {
    EngineWorkers* workers = nullptr;
    try {
        workers = new EngineWorkers;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    engine.workers = workers;
    unsigned started = 0;
    workers->most = std::max(threads, engine.run->limits.most_threads);
    // Under a limit of the address space, workers take at most half of what
    // the process does not map yet: the rest is the walk's, its listings'
    // and the library's.
    const std::uint64_t space = host_address_space_limit();
    if (space > 0) {
        const std::uint64_t used = host_address_space_used();
        const std::uint64_t fit = (space > used ? space - used : 0) / 2 / WORKER_SPACE;
        workers->most = static_cast<unsigned>(std::min<std::uint64_t>(workers->most, fit));
        threads = std::min(threads, workers->most);
    }
    workers->cpu_seen = host_cpu_seconds();
    workers->cores = host_cpu_count();
    workers->seen_at = std::chrono::steady_clock::now();
    try {
        workers->threads.reserve(workers->most);
        workers->spaces.reset(new BufferSpace[workers->most]);
    } catch (const std::bad_alloc&) {
        delete workers;
        engine.workers = nullptr;
        return 0;
    }
    // The first worker now, the others as their jobs queue.
    workers->first_workers = threads;
    if (threads > 0) {
        std::lock_guard<std::mutex> lock(workers->mutex);
        started = add_worker(engine, *workers) ? 1 : 0;
    }
    if (started == 0) {
        delete workers;
        engine.workers = nullptr;
    }
    return started;
}

void workers_stop(Engine& engine) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(workers->mutex);
        workers->stopping = true;
    }
    workers->work_ready.notify_all();
    workers->handle_back.notify_all();
    {
        // A worker that starts another joins it to the threads once started.
        std::unique_lock<std::mutex> lock(workers->mutex);
        workers->job_done.wait(lock, [workers] { return workers->starting == 0; });
    }
    for (WorkerThread& thread : workers->threads) {
        join_thread(thread);
    }
    engine.workers = nullptr;
    delete workers;
}

void workers_lock(Engine& engine) {
    if (engine.workers != nullptr) {
        // Held on past this call: workers_unlock lets go.
        static_cast<void>(take_lock(engine.workers->mutex).release());
    }
}

void workers_unlock(Engine& engine) {
    if (engine.workers != nullptr) {
        engine.workers->mutex.unlock();
    }
}

void workers_reserve(Engine& engine, std::size_t more) {
    EngineWorkers* workers = engine.workers;
    if (workers != nullptr) {
        // Taken runs of entries go before the store grows.
        if (workers->chunk_head > 0 && workers->chunks.size() + more > workers->chunks.capacity()) {
            workers->chunks.erase(workers->chunks.begin(),
                                  workers->chunks.begin() +
                                      static_cast<std::ptrdiff_t>(workers->chunk_head));
            workers->chunk_head = 0;
        }
        workers->chunks.reserve(workers->chunks.size() + more);
        workers->listings.reserve(workers->listings.size() + more);
    }
}

void workers_push(Engine& engine, const Job& job) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return;
    }
    push_job(*workers, job);
    wake_for(*workers, 1);
}

void workers_push_many(Engine& engine, std::vector<Job>& jobs) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr || jobs.empty()) {
        return;
    }
    for (Job& job : jobs) {
        push_job(*workers, std::move(job));
    }
    wake_for(*workers, jobs.size());
}

void workers_await(Engine& engine, JobPhase& phase) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return;
    }
    ProgressLine* progress = engine.run->output.progress;
    std::unique_lock<std::mutex> lock = take_lock(workers->mutex);
    workers->printer_waiting = true;
    auto since = std::chrono::steady_clock::now();
    while (phase == JOB_RUNNING) {
        // Jobs queue behind busy workers while this one waits: it starts
        // another, as a worker going for a job would.
        StartLook start = start_look(engine, *workers);
        ++start.queued; // none of them is the printer's
        if (start_another(start)) {
            start_beside(engine, *workers, lock);
            continue;
        }
        auto wait = std::max<std::chrono::steady_clock::duration>(GROWTH_WAIT - workers->waited,
                                                                  std::chrono::milliseconds(1));
        if (progress != nullptr) {
            wait = std::min<std::chrono::steady_clock::duration>(
                wait, std::max(progress_wait(*progress), std::chrono::milliseconds(1)));
        }
        workers->job_done.wait_for(lock, wait);
        auto now = std::chrono::steady_clock::now();
        workers->waited += now - since;
        since = now;
        if (phase != JOB_RUNNING) {
            break;
        }
        if (workers->waited >= GROWTH_WAIT) {
            grow_if_blocked(engine, *workers);
            workers->waited = {};
        }
        if (progress != nullptr) {
            progress->bytes = engine.bytes_read;
            progress_tick(*progress);
        }
    }
    workers->printer_waiting = false;
}

void workers_job_done(Engine& engine, JobPhase& phase) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        phase = JOB_DONE;
        return;
    }
    std::unique_lock<std::mutex> lock = take_lock(workers->mutex);
    phase = JOB_DONE;
}

bool workers_await_handle(Engine& engine) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return false;
    }
    std::unique_lock<std::mutex> lock(workers->mutex);
    if (workers->running == 0) {
        return false;
    }
    ++workers->waiting_for_handles;
    workers->handle_back.wait_for(lock, HANDLE_WAIT);
    --workers->waiting_for_handles;
    return !workers->stopping;
}

namespace {

void wake_for_handle(EngineWorkers& workers) {
    if (workers.waiting_for_handles > 0) {
        workers.handle_back.notify_all();
    }
    if (!workers.listings.empty()) {
        wake_for(workers, 1);
    }
}

} // namespace

void workers_handle_released(Engine& engine) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock = take_lock(workers->mutex);
    wake_for_handle(*workers);
}

void workers_handles_closed(Engine& engine, std::size_t count) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        engine.handles_open -= count;
        return;
    }
    std::unique_lock<std::mutex> lock = take_lock(workers->mutex);
    engine.handles_open -= count;
    wake_for_handle(*workers);
}

void workers_run_pieces(Engine& engine, std::size_t count, BufferSpace& mine,
                        const std::function<void(std::size_t, ReadBuffers)>& piece) {
    EngineWorkers* workers = engine.workers;
    struct PieceRun {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
        std::atomic<bool> short_of_memory{false};
    };
    auto run = std::make_shared<PieceRun>();
    const ReadBuffers buffers = buffers_of(mine); // before any helper starts
    // A piece that runs out of memory fails the whole run, once every piece
    // has finished: no thread is left using what the caller unwinds.
    auto claim = [run, count, &piece](ReadBuffers buffers) {
        for (;;) {
            std::size_t k = run->next.fetch_add(1);
            if (k >= count) {
                return;
            }
            try {
                piece(k, buffers);
            } catch (const std::bad_alloc&) {
                run->short_of_memory = true;
            }
            run->finished.fetch_add(1);
        }
    };
    if (workers != nullptr) {
        std::lock_guard<std::mutex> lock(workers->mutex);
        // As many as the walk has or is to have: those not started yet
        // start as the helpers queue.
        std::size_t helpers = std::min<std::size_t>(
            count - 1, std::max(workers_started(*workers), workers->first_workers));
        for (std::size_t k = 0; k < helpers; ++k)
            try {
                // A helper needs buffers of its own; it finds the run's pieces
                // claimed already when it starts late, and touches nothing else.
                workers->helpers.push_back([run, workers, claim] {
                    BufferSpace space;
                    ReadBuffers buffers;
                    try {
                        buffers = buffers_of(space);
                    } catch (const std::bad_alloc&) {
                        return;
                    }
                    claim(buffers);
                    std::lock_guard<std::mutex> done(workers->mutex);
                    workers->job_done.notify_all();
                });
            } catch (const std::bad_alloc&) {
                helpers = k; // those pushed help; this thread does the rest
                break;
            }
        wake_for(*workers, helpers);
    }
    claim(buffers);
    if (workers != nullptr) {
        std::unique_lock<std::mutex> lock(workers->mutex);
        workers->job_done.wait(lock, [&] { return run->finished.load() >= count; });
    }
    if (run->short_of_memory) {
        throw std::bad_alloc();
    }
}

bool workers_running(const Engine& engine) {
    return engine.workers != nullptr;
}

unsigned workers_count(const Engine& engine) {
    return engine.workers != nullptr ? static_cast<unsigned>(engine.workers->threads.size()) : 0;
}
