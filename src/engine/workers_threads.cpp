// The engine's threads: workers that take jobs from two stacks (runs of
// entries to judge first, then directories to list while the read-ahead
// window has room), the taking of the engine's lock, and the waits of the
// thread that prints. With engine_lock.h, the only part of the tool that
// knows about threads.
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

// The threads and their wake-ups; what they share is in EngineShared, beside
// the lock.
struct EngineWorkers {
    std::condition_variable work_ready;  // a job was pushed, or the window made room
    std::condition_variable job_done;    // a job someone waits for is done
    std::condition_variable handle_back; // a directory handle was closed
    // Pushed to under the lock, by whoever starts a worker; joined once
    // the workers stop and none is being started.
    std::vector<WorkerThread> threads;
    // Each worker's buffers and batches, one for each there may be (a
    // worker takes its own under the lock): they outlive the workers, so
    // that their mappings go once the workers have all quit, not while the
    // others still run, each unmapping waiting on the others and
    // interrupting the cores they run on.
    std::unique_ptr<BufferSpace[]> spaces;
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

// Waits for wake, letting go of the lock meanwhile; held again on return.
void wait_on(std::condition_variable& wake, EngineMutex& mutex) VEMRO_REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex, std::adopt_lock);
    wake.wait(held);
    held.release();
}

template <typename Duration>
void wait_on_for(std::condition_variable& wake, EngineMutex& mutex, Duration most)
    VEMRO_REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex, std::adopt_lock);
    wake.wait_for(held, most);
    held.release();
}

// How long the printer waits on jobs, in all, between its looks at whether more
// workers would help.
constexpr auto GROWTH_WAIT = std::chrono::milliseconds(20);
// How long after the last look a worker takes one: the printer may be
// held up by a long job of its own (a run of files on a slow share) and
// neither wait nor finish for a while.
constexpr auto LATE_LOOK = 3 * GROWTH_WAIT;

// Whether listing a comes after listing b in the report: where they part
// within PLACE_LEVELS, their places tell, and a directory comes before those
// below it; below, the deeper comes first (the walk goes down before it goes
// on), and of one depth the one the report comes to first.
bool listed_later(const Job& a, const Job& b) {
    const EngineNode& one = *a.node;
    const EngineNode& two = *b.node;
    const std::size_t levels = std::min({one.depth, two.depth, PLACE_LEVELS});
    for (std::size_t k = 0; k < levels; ++k) {
        if (one.place[k] != two.place[k]) {
            return one.place[k] > two.place[k];
        }
    }
    if (one.depth != two.depth && levels < PLACE_LEVELS) {
        return one.depth > two.depth; // the shallower is above the other
    }
    if (one.depth != two.depth) {
        return one.depth < two.depth;
    }
    return one.order > two.order;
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

// Empties the bin outside the lock, which is held again on return.
void empty_bin_unlocked(EngineMutex& mutex, JobBin& bin) VEMRO_REQUIRES(mutex) {
    mutex.unlock();
    empty_bin(bin);
    mutex.lock();
}

// Puts job in the bin, emptied first (outside the lock) when full.
void keep_in_bin(EngineMutex& mutex, JobBin& bin, Job& job) VEMRO_REQUIRES(mutex) {
    if (bin.count == JobBin::SIZE) {
        empty_bin_unlocked(mutex, bin);
    }
    put_in_bin(bin, job);
}

} // namespace

struct WorkerTurn {
    JobBin bin;
    // The next job, claimed by the commit of the one before (claimed), or
    // found and not claimed, to be let go outside the lock.
    Job next;
    Reservation reservation;
    bool claimed = false;
    std::size_t closed = 0; // directory handles closed, not counted yet
};

namespace {

// Counts the handles a worker closed since its last taking of the lock.
void count_closed(Engine& engine, WorkerTurn& turn, Wakes& wakes)
    VEMRO_REQUIRES(engine.shared.mutex) {
    if (turn.closed > 0) {
        engine.shared.handles_open -= turn.closed;
        turn.closed = 0;
        workers_room_made(engine, wakes);
    }
}

// Moves the first listing out, into job.
void pop_listing(Engine& engine, Job& job) VEMRO_REQUIRES(engine.shared.mutex) {
    std::pop_heap(engine.shared.listings.begin(), engine.shared.listings.end(), listed_later);
    job = std::move(engine.shared.listings.back());
    engine.shared.listings.pop_back();
}

// The next job a worker may take; jobs done already go into bin. False when
// none may run now, or the bin is full.
bool next_job(Engine& engine, Job& job, Reservation& reservation, JobBin& bin)
    VEMRO_REQUIRES(engine.shared.mutex) {
    while (engine.shared.chunk_head < engine.shared.chunks.size()) {
        Job& first = engine.shared.chunks[engine.shared.chunk_head];
        const bool pending = job_phase(first) == JOB_PENDING;
        if (!pending && bin.count == JobBin::SIZE) {
            return false;
        }
        if (pending) {
            job = std::move(first);
        } else {
            put_in_bin(bin, first);
        }
        if (++engine.shared.chunk_head == engine.shared.chunks.size()) {
            engine.shared.chunks.clear();
            engine.shared.chunk_head = 0;
        }
        if (pending) {
            return true;
        }
    }
    while (!engine.shared.listings.empty()) {
        const Job& top = engine.shared.listings.front();
        if (job_phase(top) != JOB_PENDING || top.node->too_large_ahead || top.node->met_again) {
            // The printer took it, or lists it when it gets there.
            if (bin.count == JobBin::SIZE) {
                return false;
            }
            Job stale;
            pop_listing(engine, stale);
            put_in_bin(bin, stale);
            continue;
        }
        if (!may_list_ahead(engine, *top.node, reservation)) {
            return false;
        }
        pop_listing(engine, job);
        return true;
    }
    return false;
}

void push_job(Engine& engine, Job job) VEMRO_REQUIRES(engine.shared.mutex) {
    if (job.chunk != NO_INDEX) {
        engine.shared.chunks.push_back(std::move(job));
        return;
    }
    engine.shared.listings.push_back(std::move(job));
    std::push_heap(engine.shared.listings.begin(), engine.shared.listings.end(), listed_later);
}

bool start_thread(Engine& engine, WorkerThread& thread);
void grow_if_blocked(Engine& engine, EngineWorkers& workers, bool late)
    VEMRO_REQUIRES(engine.shared.mutex);

// Jobs and helpers waiting for a worker.
std::size_t jobs_queued(const Engine& engine) VEMRO_REQUIRES(engine.shared.mutex) {
    return engine.shared.chunks.size() - engine.shared.chunk_head + engine.shared.listings.size() +
           engine.shared.helpers.size();
}

// Workers started, or being started.
unsigned workers_started(const Engine& engine) VEMRO_REQUIRES(engine.shared.mutex) {
    return engine.shared.threads_started + engine.shared.starting;
}

StartLook start_look(const Engine& engine) VEMRO_REQUIRES(engine.shared.mutex) {
    StartLook look;
    look.workers = workers_started(engine);
    look.first_workers = std::min(engine.shared.first_workers, engine.shared.most_workers);
    look.queued = jobs_queued(engine);
    look.sleeping = engine.shared.sleeping > 0;
    look.stopping = engine.shared.stopping;
    look.memory_short = engine.memory_short;
    return look;
}

void note_threads(Engine& engine) VEMRO_REQUIRES(engine.shared.mutex) {
    EngineStats* stats = engine.run->stats;
    if (stats != nullptr) {
        stats->most_threads_running =
            std::max(stats->most_threads_running, engine.shared.threads_started);
    }
}

// Starts one more worker, the lock let go meanwhile: a thread takes longer
// to start than many jobs take to commit. It counts as running from here.
void start_beside(Engine& engine, EngineWorkers& workers) VEMRO_REQUIRES(engine.shared.mutex) {
    ++engine.shared.starting;
    ++engine.shared.running;
    engine.shared.mutex.unlock();
    WorkerThread thread;
    const bool started = start_thread(engine, thread);
    engine.shared.mutex.lock();
    --engine.shared.starting;
    if (started) {
        workers.threads.push_back(std::move(thread)); // within the room reserved for the most
        ++engine.shared.threads_started;
        note_threads(engine);
    } else {
        --engine.shared.running;
        engine.shared.first_workers = 0; // the system has no more to give
        engine.shared.most_workers = workers_started(engine);
    }
    if (engine.shared.stopping && engine.shared.starting == 0) {
        workers.job_done.notify_all();
    }
}

// Claims the job next_job found; false when someone else has. A listing
// claimed looks up where its sides open from, under this same taking.
bool claim_found(Engine& engine, Job& job, Reservation& reservation)
    VEMRO_REQUIRES(engine.shared.mutex) {
    if (!claim_job(job_phase(job))) {
        give_back_locked(engine, reservation);
        return false;
    }
    if (job.chunk == NO_INDEX) {
        find_bases(engine, *job.node);
    }
    return true;
}

// Runs claimed jobs, one after another while each one's commit claims the
// next; outside the lock. False when memory ran out on job, the last run;
// done: whether that job got done.
bool run_claimed(Engine& engine, Job& job, Reservation& reservation, BufferSpace& buffers,
                 WorkerTurn& turn, bool& done) {
    for (;;) {
        empty_bin(turn.bin);
        try {
            done = run_job(engine, job, buffers, job.chunk == NO_INDEX ? &reservation : nullptr,
                           &turn);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!done || !turn.claimed) {
            turn.next = Job{}; // found, not claimed: let go outside the lock
            return true;
        }
        turn.claimed = false;
        job = std::move(turn.next); // the one done goes, outside the lock
        reservation = turn.reservation;
        turn.reservation = Reservation{};
        if (turn.closed > 0) {
            // The lock was taken when they closed: they count before the
            // next job, not after it.
            Wakes wakes;
            {
                EngineLock lock(engine.shared.mutex);
                count_closed(engine, turn, wakes);
            }
            workers_wake(engine, wakes);
        }
    }
}

void work(Engine& engine) {
    EngineWorkers& workers = *engine.workers;
    WorkerTurn turn;
    JobBin& bin = turn.bin;
    EngineLock lock(engine.shared.mutex);
    BufferSpace& buffers = workers.spaces[engine.shared.spaces_taken++];
    bool ready = false;
    for (;;) {
        if (engine.shared.stopping) {
            break;
        }
        if (start_another(start_look(engine))) {
            start_beside(engine, workers);
            continue;
        }
        if (bin.count == JobBin::SIZE) {
            empty_bin_unlocked(engine.shared.mutex, bin);
            continue;
        }
        if (!engine.shared.helpers.empty()) {
            std::function<void()> helper = std::move(engine.shared.helpers.front());
            engine.shared.helpers.pop_front();
            lock.unlock();
            helper();
            lock.lock();
            continue;
        }
        Job job;
        Reservation reservation;
        if (!next_job(engine, job, reservation, bin)) {
            if (bin.count > 0) {
                empty_bin_unlocked(engine.shared.mutex, bin);
                continue; // the state may have changed meanwhile
            }
            ++engine.shared.sleeping;
            wait_on(workers.work_ready, engine.shared.mutex);
            --engine.shared.sleeping;
            continue;
        }
        if (!claim_found(engine, job, reservation)) {
            keep_in_bin(engine.shared.mutex, bin, job);
            continue;
        }
        lock.unlock();
        if (!ready) {
            // A warm walk's workers all start in its first milliseconds.
            // What each maps, it maps before its first job, not once the
            // others read in earnest: a mapping made amid their reads holds
            // up every page fault they meet meanwhile. (A worker that only
            // helps with the pieces of large files needs no batches.)
            ready = true;
            try {
                ready_to_read(engine, buffers);
            } catch (const std::bad_alloc&) {
                // The job meets the shortage, and says so.
            }
        }
        bool done = true;
        const bool ran = run_claimed(engine, job, reservation, buffers, turn, done);
        const auto finished = std::chrono::steady_clock::now();
        lock.lock();
        Wakes wakes;
        count_closed(engine, turn, wakes);
        workers_wake(engine, wakes);
        JobPhase& phase = job_phase(job);
        if (!ran) {
            // Memory is short: the walk goes on with one worker fewer, and
            // whoever needs the job runs it again.
            engine.memory_short = true; // before the printer can see the job pending
            phase = JOB_PENDING;
            workers.job_done.notify_all();
            keep_in_bin(engine.shared.mutex, bin, job);
            break;
        }
        if (!done) {
            phase = JOB_PENDING; // too large to read ahead: the printer's
            if (engine.shared.printer_waiting) {
                workers.job_done.notify_all();
            }
        }
        if (finished - engine.shared.seen_at >= LATE_LOOK) {
            grow_if_blocked(engine, workers, true);
        }
        keep_in_bin(engine.shared.mutex, bin, job);
    }
    empty_bin_unlocked(engine.shared.mutex, bin);
    --engine.shared.running;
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

// One more worker; false when the system has none to give.
bool add_worker(Engine& engine, EngineWorkers& workers) VEMRO_REQUIRES(engine.shared.mutex) {
    WorkerThread thread;
    if (workers_started(engine) >= engine.shared.most_workers || !start_thread(engine, thread)) {
        engine.shared.most_workers = workers_started(engine);
        return false;
    }
    workers.threads.push_back(std::move(thread));
    ++engine.shared.threads_started;
    ++engine.shared.running;
    note_threads(engine);
    return true;
}

// The walk has waited a while on jobs, or has not looked for long (late):
// more workers join where the growth function says they would help.
void grow_if_blocked(Engine& engine, EngineWorkers& workers, bool late)
    VEMRO_REQUIRES(engine.shared.mutex) {
    const double cpu = host_cpu_seconds();
    const auto now = std::chrono::steady_clock::now();
    GrowthLook look;
    look.cpu_seconds = cpu >= 0 && engine.shared.cpu_seen >= 0 ? cpu - engine.shared.cpu_seen : -1;
    look.wall_seconds = std::chrono::duration<double>(now - engine.shared.seen_at).count();
    look.jobs_finished = engine.shared.jobs_finished - engine.shared.jobs_seen;
    look.workers = workers_started(engine);
    look.most_workers = std::max(engine.shared.most_workers, look.workers);
    look.cores = engine.shared.cores;
    look.all_busy = engine.shared.sleeping == 0;
    look.queued =
        engine.shared.chunk_head < engine.shared.chunks.size() || !engine.shared.listings.empty();
    look.memory_short = engine.memory_short;
    look.late = late;
    engine.shared.cpu_seen = cpu;
    engine.shared.seen_at = now;
    engine.shared.jobs_seen = engine.shared.jobs_finished;
    engine.shared.waited = {};
    const unsigned more = workers_to_add(engine.shared.growth, look);
    for (unsigned k = 0; k < more && add_worker(engine, workers); ++k) {
    }
}

// The printer was held up by jobs for a while (waiting on them, or running
// them itself): every GROWTH_WAIT of it, a look at growing.
void note_waited(Engine& engine, EngineWorkers& workers, std::chrono::steady_clock::duration waited)
    VEMRO_REQUIRES(engine.shared.mutex) {
    engine.shared.waited += waited;
    if (engine.shared.waited >= GROWTH_WAIT) {
        grow_if_blocked(engine, workers, false);
    }
}

void wake_for(Engine& engine, std::size_t jobs) VEMRO_REQUIRES(engine.shared.mutex) {
    const std::size_t sleeping = engine.shared.sleeping;
    if (sleeping == 0 || jobs == 0) {
        return;
    }
    if (jobs >= sleeping) {
        engine.workers->work_ready.notify_all();
    } else {
        for (std::size_t k = 0; k < jobs; ++k) {
            engine.workers->work_ready.notify_one();
        }
    }
}

} // namespace

void EngineMutex::lock() {
    for (int k = 0; k < LOCK_TRIES; ++k) {
        if (mutex.try_lock()) {
            return;
        }
        spin_pause();
    }
    mutex.lock();
}

unsigned workers_start(Engine& engine, unsigned threads) {
    EngineWorkers* workers = nullptr;
    try {
        workers = new EngineWorkers;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    EngineLock lock(engine.shared.mutex);
    unsigned most = std::max(threads, engine.run->limits.most_threads);
    // Under a limit of the address space, workers take at most half of what
    // the process does not map yet: the rest is the walk's, its listings'
    // and the library's.
    const std::uint64_t space = host_address_space_limit();
    if (space > 0) {
        const std::uint64_t used = host_address_space_used();
        const std::uint64_t fit = (space > used ? space - used : 0) / 2 / WORKER_SPACE;
        most = static_cast<unsigned>(std::min<std::uint64_t>(most, fit));
        threads = std::min(threads, most);
    }
    engine.shared.most_workers = most;
    engine.shared.cpu_seen = host_cpu_seconds();
    engine.shared.cores = host_cpu_count();
    engine.shared.seen_at = std::chrono::steady_clock::now();
    try {
        workers->threads.reserve(most);
        workers->spaces.reset(new BufferSpace[most]);
    } catch (const std::bad_alloc&) {
        delete workers;
        return 0;
    }
    engine.workers = workers;
    // The first worker now, the others as their jobs queue.
    engine.shared.first_workers = threads;
    unsigned started = 0;
    if (threads > 0) {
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
        EngineLock lock(engine.shared.mutex);
        engine.shared.stopping = true;
        workers->work_ready.notify_all();
        workers->handle_back.notify_all();
        // A worker that starts another joins it to the threads once started.
        while (engine.shared.starting != 0) {
            wait_on(workers->job_done, engine.shared.mutex);
        }
    }
    for (WorkerThread& thread : workers->threads) {
        join_thread(thread);
    }
    // The jobs no worker took go, outside the lock: one may hold the last
    // hold on a directory, whose handles, closed, take the lock. (Nothing
    // here allocates: it runs where memory has run out.)
    std::vector<Job> chunks;
    std::vector<Job> listings;
    std::size_t spaces_taken = 0;
    {
        EngineLock lock(engine.shared.mutex);
        spaces_taken = engine.shared.spaces_taken;
        chunks.swap(engine.shared.chunks);
        listings.swap(engine.shared.listings);
        engine.shared.helpers.clear();
        engine.shared.chunk_head = 0;
        engine.shared.threads_started = 0;
        engine.shared.spaces_taken = 0;
    }
    if (engine.run->limits.process_ends_after) {
        for (std::size_t k = 0; k < spaces_taken; ++k) {
            leave_file_batches(workers->spaces[k].batch.release());
        }
    }
    engine.workers = nullptr;
    delete workers;
}

namespace {

// Room for more jobs, grown by half at least: a reserve of just what is
// needed would move the whole store under the lock at nearly every commit.
void reserve_more(std::vector<Job>& jobs, std::size_t more) {
    if (jobs.size() + more > jobs.capacity()) {
        jobs.reserve(std::max(jobs.size() + more, jobs.capacity() + jobs.capacity() / 2));
    }
}

} // namespace

void workers_reserve(Engine& engine, std::size_t more) {
    if (engine.workers != nullptr) {
        // Taken runs of entries go before the store grows.
        if (engine.shared.chunk_head > 0 &&
            engine.shared.chunks.size() + more > engine.shared.chunks.capacity()) {
            engine.shared.chunks.erase(engine.shared.chunks.begin(),
                                       engine.shared.chunks.begin() +
                                           static_cast<std::ptrdiff_t>(engine.shared.chunk_head));
            engine.shared.chunk_head = 0;
        }
        reserve_more(engine.shared.chunks, more);
        reserve_more(engine.shared.listings, more);
    }
}

void workers_push(Engine& engine, const Job& job) {
    if (engine.workers == nullptr) {
        return;
    }
    push_job(engine, job);
    wake_for(engine, 1);
}

void workers_commit(Engine& engine, std::vector<Job>& jobs, JobPhase& phase, WorkerTurn* turn,
                    Wakes& wakes) {
    phase = JOB_DONE;
    if (engine.workers == nullptr) {
        return;
    }
    for (Job& job : jobs) {
        push_job(engine, std::move(job));
    }
    std::size_t queued = jobs.size();
    if (turn != nullptr) {
        count_closed(engine, *turn, wakes);
        ++engine.shared.jobs_finished;
        wakes.printer = wakes.printer || engine.shared.printer_waiting;
        // What the top of the worker's loop would look at first, it goes
        // there for.
        if (!engine.shared.stopping && !start_another(start_look(engine)) &&
            engine.shared.helpers.empty() && turn->bin.count < JobBin::SIZE &&
            next_job(engine, turn->next, turn->reservation, turn->bin)) {
            turn->claimed = claim_found(engine, turn->next, turn->reservation);
            queued -= turn->claimed && queued > 0 ? 1 : 0;
        }
    }
    wakes.workers = std::min(engine.shared.sleeping, wakes.workers + queued);
}

void workers_wake(Engine& engine, const Wakes& wakes) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return;
    }
    for (std::size_t k = 0; k < wakes.workers; ++k) {
        workers->work_ready.notify_one();
    }
    if (wakes.handles) {
        workers->handle_back.notify_all();
    }
    if (wakes.printer) {
        workers->job_done.notify_all();
    }
}

void workers_await(Engine& engine, JobPhase& phase) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return;
    }
    ProgressLine* progress = engine.run->output.progress;
    EngineLock lock(engine.shared.mutex);
    engine.shared.printer_waiting = true;
    auto since = std::chrono::steady_clock::now();
    while (phase == JOB_RUNNING) {
        auto wait = std::max<std::chrono::steady_clock::duration>(
            GROWTH_WAIT - engine.shared.waited, std::chrono::milliseconds(1));
        if (progress != nullptr) {
            wait = std::min<std::chrono::steady_clock::duration>(
                wait, std::max(progress_wait(*progress), std::chrono::milliseconds(1)));
        }
        wait_on_for(workers->job_done, engine.shared.mutex, wait);
        auto now = std::chrono::steady_clock::now();
        const auto waited = now - since;
        since = now;
        if (phase != JOB_RUNNING) {
            engine.shared.waited += waited;
            break;
        }
        note_waited(engine, *workers, waited);
        if (progress != nullptr) {
            progress->bytes = engine.bytes_read;
            progress_tick(*progress);
        }
    }
    engine.shared.printer_waiting = false;
}

void workers_job_runs(Engine& engine) {
    if (engine.workers != nullptr) {
        engine.printer_runs_since = std::chrono::steady_clock::now();
    }
}

void workers_job_ran(Engine& engine) {
    if (engine.workers == nullptr) {
        return;
    }
    // A job the printer ran holds it up as one it waits on does: on a slow
    // share, it runs many itself while the workers are all blocked. The
    // time adds up here, and goes to the lock once it is worth a look.
    engine.printer_ran += std::chrono::steady_clock::now() - engine.printer_runs_since;
    if (engine.printer_ran >= GROWTH_WAIT) {
        EngineLock lock(engine.shared.mutex);
        note_waited(engine, *engine.workers, engine.printer_ran);
        engine.printer_ran = {};
    }
}

void workers_job_done(Engine& engine, JobPhase& phase) {
    if (engine.workers == nullptr) {
        phase = JOB_DONE;
        return;
    }
    EngineLock lock(engine.shared.mutex);
    phase = JOB_DONE;
}

bool workers_await_handle(Engine& engine) {
    EngineWorkers* workers = engine.workers;
    if (workers == nullptr) {
        return false;
    }
    EngineLock lock(engine.shared.mutex);
    if (engine.shared.running == 0) {
        return false;
    }
    ++engine.shared.waiting_for_handles;
    wait_on_for(workers->handle_back, engine.shared.mutex, HANDLE_WAIT);
    --engine.shared.waiting_for_handles;
    return !engine.shared.stopping;
}

void workers_room_made(Engine& engine, Wakes& wakes) {
    if (engine.workers == nullptr) {
        return;
    }
    wakes.handles = wakes.handles || engine.shared.waiting_for_handles > 0;
    if (!engine.shared.listings.empty() && wakes.workers < engine.shared.sleeping) {
        ++wakes.workers;
    }
}

void workers_handle_released(Engine& engine) {
    if (engine.workers == nullptr) {
        return;
    }
    Wakes wakes;
    {
        EngineLock lock(engine.shared.mutex);
        workers_room_made(engine, wakes);
    }
    workers_wake(engine, wakes);
}

void workers_handles_closed(Engine& engine, std::size_t count, WorkerTurn* turn) {
    Wakes wakes;
    if (turn != nullptr) {
        turn->closed += count;
        if (!engine.shared.mutex.try_lock()) {
            return;
        }
        count_closed(engine, *turn, wakes);
        engine.shared.mutex.unlock();
    } else {
        EngineLock lock(engine.shared.mutex);
        engine.shared.handles_open -= count;
        workers_room_made(engine, wakes);
    }
    workers_wake(engine, wakes);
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
    Engine* walk = &engine;
    if (workers != nullptr) {
        EngineLock lock(engine.shared.mutex);
        // As many as the walk has or is to have: those not started yet
        // start as the helpers queue.
        std::size_t helpers = std::min<std::size_t>(
            count - 1, std::max(workers_started(engine), engine.shared.first_workers));
        for (std::size_t k = 0; k < helpers; ++k)
            try {
                // A helper needs buffers of its own; it finds the run's pieces
                // claimed already when it starts late, and touches nothing else.
                engine.shared.helpers.push_back([run, walk, workers, claim] {
                    BufferSpace space;
                    ReadBuffers buffers;
                    try {
                        buffers = buffers_of(space);
                    } catch (const std::bad_alloc&) {
                        return;
                    }
                    claim(buffers);
                    EngineLock done(walk->shared.mutex);
                    workers->job_done.notify_all();
                });
            } catch (const std::bad_alloc&) {
                helpers = k; // those pushed help; this thread does the rest
                break;
            }
        wake_for(engine, helpers);
    }
    claim(buffers);
    if (workers != nullptr) {
        EngineLock lock(engine.shared.mutex);
        while (run->finished.load() < count) {
            wait_on(workers->job_done, engine.shared.mutex);
        }
    }
    if (run->short_of_memory) {
        throw std::bad_alloc();
    }
}

bool workers_running(const Engine& engine) {
    return engine.workers != nullptr;
}

unsigned workers_count(const Engine& engine) {
    return engine.workers != nullptr ? workers_started(engine) : 0;
}
