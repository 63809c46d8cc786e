// Inside the engine: the directories of the walk, their jobs, and what the
// walk's part that runs them on threads (or the part without threads) gives
// the rest of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

#if VEMRO_WITH_THREADS
#include <atomic>
using JobPhase = std::atomic<int>;
#else
using JobPhase = int;
#endif

enum { JOB_PENDING, JOB_RUNNING, JOB_DONE };

// The handle of an open directory, closed when its last holder lets go.
using SharedDir = std::shared_ptr<DirHandle>;

constexpr std::uint32_t NO_INDEX = 0xFFFFFFFF;
// Entries judged by one job: large enough that a job is worth a wake-up,
// small enough that a large directory spreads over the workers.
constexpr std::size_t CHUNK_ENTRIES = 64;

// One merged entry of a directory (pair) and what was found about it.
struct EntryWork {
    std::uint32_t index1 = NO_INDEX; // in the first listing
    std::uint32_t index2 = NO_INDEX;
    StepResult result;
    std::unique_ptr<HeldNotices> notices;
    std::shared_ptr<EngineNode> child; // a directory pair to enter
};

struct Chunk {
    JobPhase phase{JOB_PENDING};
    std::size_t number = 0; // for the test hook
    std::uint64_t bytes = 0;
};

struct EngineNode {
    // Each directory belongs to its parent's entry (the top to the engine),
    // so ownership runs down the tree only and the parent outlives it.
    EngineNode* parent = nullptr;
    std::size_t depth = 0;
    const DirEntry* entry1 = nullptr; // in the parent's listings
    const DirEntry* entry2 = nullptr;
    std::string path1, path2; // canonical; given up once every entry is judged
    FileStatus status1, status2;
    HeldNotices held; // the directory's own notices, first side first
    // The listing job.
    JobPhase phase{JOB_PENDING};
    std::size_t number = 0;
    // Where it comes among the directories of its depth: its parent's entries
    // are given orders in a row when it is listed, so siblings keep the
    // report's order however their runs of entries finish.
    std::uint64_t order = 0;
    std::uint64_t first_child_order = 0;
    SharedDir dir1, dir2; // guarded by the workers' lock once listed
    Listing listing1, listing2;
    std::vector<EntryWork> entries;
    std::unique_ptr<Chunk[]> chunks;
    std::size_t chunk_count = 0;
    std::size_t chunks_left = 0;      // guarded by the workers' lock
    std::size_t children_waiting = 0; // listed children that have not opened yet; same lock
    // The flags side by side, where padding costs least.
    bool loop1 = false, loop2 = false; // a side already open above: not entered
    bool parked = false;               // in Engine::parked
    bool counted = false;              // its entries count in Engine::entries_held
    // Read ahead by a worker, larger than its quota of the window: left to
    // the printer, which lists it when it gets there.
    bool too_large_ahead = false;
    // Its directory was met before, not above it: whether it is entered is
    // the printer's to say when it gets there, and no worker lists it ahead.
    bool met_again = false;
};

using NodePtr = std::shared_ptr<EngineNode>;

// No bound on a listing's entries: the printer's own listing.
constexpr std::size_t NO_QUOTA = static_cast<std::size_t>(-1);

// What a listing job holds from its reservation until its commit, which
// consumes it: a handle for each side not yet opened, and its quota of the
// read-ahead window. Whatever is left is given back on every other way out.
struct Reservation {
    std::size_t handles = 0;
    std::size_t quota = NO_QUOTA;
};

// A job: the listing of node (chunk NO_INDEX), or the judging of one chunk of
// its entries.
struct Job {
    NodePtr node;
    std::uint32_t chunk = NO_INDEX;
};

// Runs a job the caller has claimed; it may throw std::bad_alloc, having
// changed nothing that another run of it would find. reservation: what
// may_list_ahead reserved for a listing, consumed or given back (null: the
// printer's listing, which reserves its own). False when a listing read
// ahead was too large for its quota: the job is pending again, for the
// printer.
bool run_job(Engine& engine, const Job& job, BufferSpace& buffers, Reservation* reservation);
JobPhase& job_phase(const Job& job);
bool claim_job(JobPhase& phase);
// Whether a worker may list node now: the read-ahead window has room, a
// quota of which it takes, and handles for both sides can be had (both in
// reservation when true). The caller holds the lock.
bool may_list_ahead(Engine& engine, EngineNode& node, Reservation& reservation);
// Gives back what is left of a reservation; the caller holds the lock.
void give_back_locked(Engine& engine, Reservation& reservation);
// Two buffers of READ_SIZE, page-aligned.
ReadBuffers buffers_of(BufferSpace& space);

// The threads' part (or the part without threads).
unsigned workers_start(Engine& engine, unsigned threads);
void workers_stop(Engine& engine);
void workers_lock(Engine& engine);
void workers_unlock(Engine& engine);
// Jobs others may take; the caller holds the lock.
void workers_push(Engine& engine, const Job& job);
void workers_push_many(Engine& engine, std::vector<Job>& jobs);
void workers_reserve(Engine& engine, std::size_t more);
// The printer waits for a job someone else runs, drawing the progress line
// meanwhile.
void workers_await(Engine& engine, JobPhase& phase);
void workers_job_done(Engine& engine, JobPhase& phase);
// Waits until a handle comes back or a while has passed; false when nobody
// else could give one back (no workers).
bool workers_await_handle(Engine& engine);
void workers_handle_released(Engine& engine);
// Directory handles were closed: counted, and whoever waits for one woken,
// under one lock.
void workers_handles_closed(Engine& engine, std::size_t count);
// Runs piece(k, buffers) for k below count, on idle workers and here.
void workers_run_pieces(Engine& engine, std::size_t count, BufferSpace& mine,
                        const std::function<void(std::size_t, ReadBuffers)>& piece);
bool workers_running(const Engine& engine);

// The workers' lock for the rest of a block, let go however the block ends:
// an allocation that fails under it cannot leave it taken.
struct EngineLock {
    explicit EngineLock(Engine& engine) : engine(engine) { workers_lock(engine); }
    ~EngineLock() { workers_unlock(engine); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    Engine& engine;
};
// Workers started so far (they grow while blocked); the caller holds the lock.
unsigned workers_count(const Engine& engine);
