// Inside the engine: the directories of the walk, their jobs, and what the
// walk's part that runs them on threads (or the part without threads) gives
// the rest of the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_lock.h"

#if VEMRO_WITH_THREADS
#include <atomic>
#include <chrono>
#include <deque>

#include "engine/growth.h"
using JobPhase = std::atomic<int>;
using SharedCount = std::atomic<std::uint64_t>;
using SharedFlag = std::atomic<bool>;
#else
using JobPhase = int;
using SharedCount = std::uint64_t;
using SharedFlag = bool;
#endif

enum { JOB_PENDING, JOB_RUNNING, JOB_DONE };

struct EngineNode;

// The handle of an open directory, closed when its last holder lets go.
using SharedDir = std::shared_ptr<DirHandle>;

constexpr std::uint32_t NO_INDEX = 0xFFFFFFFF;
// Entries judged by one job: large enough that a job is worth a wake-up,
// small enough that a large directory spreads over the workers.
constexpr std::size_t CHUNK_ENTRIES = 64;
// Levels below the top whose directories' places are kept: where two
// directories part above it, the report's order between them is known.
constexpr std::size_t PLACE_LEVELS = 12;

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
    // Where the report comes to it, down to PLACE_LEVELS: the index of the
    // entry of each directory above it, from the top down, its own last (see
    // listed_later). Below, depth and order tell.
    std::array<std::uint32_t, PLACE_LEVELS> place{};
    // Where it comes among the directories of its depth: its parent's entries
    // are given orders in a row when it is listed, so siblings keep the
    // report's order however their runs of entries finish.
    std::uint64_t order = 0;
    std::uint64_t first_child_order = 0;
    SharedDir dir1, dir2; // guarded by the engine's lock once listed
    Listing listing1, listing2;
    std::vector<EntryWork> entries;
    std::unique_ptr<Chunk[]> chunks;
    std::size_t chunk_count = 0;
    // Where the listing opens each side from: the nearest directory above
    // that is still open (none: the whole path), and the names of the path
    // below it (0: not looked up). Looked up under the lock by whoever
    // claims the listing, for its first open; let go outside the lock.
    SharedDir from1, from2;
    std::size_t from_names1 = 0, from_names2 = 0;
    std::size_t chunks_left = 0;      // guarded by the engine's lock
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

// A directory's identity, as the sets of directories met keep it.
using IdKey = std::pair<std::uint64_t, std::uint64_t>;

inline IdKey key_of(const FileId& id) {
    return {id.device, id.inode};
}

inline const DirEntry* side_entry(const EngineNode& node, bool first) {
    return first ? node.entry1 : node.entry2;
}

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

struct EngineWorkers;
// A worker's own state from one job to the next (workers_threads.cpp): its
// job's commit may claim it the next one.
struct WorkerTurn;

// A thread's read buffers, made when first needed: a walk that reads no file
// (a listing under /f) takes no memory for them. Batches of files go
// through the thread's own batch machinery.
struct BufferSpace {
    std::unique_ptr<unsigned char[]> space;
    ReadBuffers buffers;
    FileBatchHold batch{nullptr, end_file_batches};
};

// The printer's position: the directories entered and not yet left.
struct WalkLevel {
    std::shared_ptr<EngineNode> node;
    std::size_t next = 0; // entry
};

// What the printer and the workers share, beside the one lock that guards
// it: the handle ledger's counts, the read-ahead window, the job counters
// and stacks, the directories met, and the workers' own bookkeeping. The
// flags and counts of EngineNode that say so are guarded by it too.
struct EngineShared {
    EngineMutex mutex;
    // The job counters: jobs numbered for the test hook, and the orders given
    // to directories.
    std::size_t jobs_made VEMRO_GUARDED_BY(mutex) = 0;
    std::uint64_t orders_made VEMRO_GUARDED_BY(mutex) = 0;
    // The read-ahead window.
    std::size_t entries_held VEMRO_GUARDED_BY(mutex) = 0;
    std::size_t quotas_taken VEMRO_GUARDED_BY(mutex) = 0; // by listings read ahead now
    // The handle ledger.
    std::size_t handles_open VEMRO_GUARDED_BY(mutex) = 0;
    std::size_t handles_reserved VEMRO_GUARDED_BY(mutex) = 0;
    // Done but for children that have not opened yet.
    std::vector<EngineNode*> parked VEMRO_GUARDED_BY(mutex);
    // Directory ids met, in each tree.
    std::set<IdKey> seen1 VEMRO_GUARDED_BY(mutex);
    std::set<IdKey> seen2 VEMRO_GUARDED_BY(mutex);
#if VEMRO_WITH_THREADS
    // Runs of entries to judge, in the order they were made (the order in
    // which their directories were listed, close to the report's): taken
    // from chunk_head on.
    std::vector<Job> chunks VEMRO_GUARDED_BY(mutex);
    std::size_t chunk_head VEMRO_GUARDED_BY(mutex) = 0;
    // Directories to list, a heap: the one the report comes to first on
    // top, so that what is read ahead is what the printer needs soonest and
    // the window fills with no part of the tree far ahead of it.
    std::vector<Job> listings VEMRO_GUARDED_BY(mutex);
    std::deque<std::function<void()>> helpers VEMRO_GUARDED_BY(mutex); // pieces of a large file
    unsigned threads_started VEMRO_GUARDED_BY(mutex) = 0;
    unsigned starting VEMRO_GUARDED_BY(mutex) = 0; // being started outside the lock
    // The walk's own count of workers, started as their jobs queue (the
    // first at the start).
    unsigned first_workers VEMRO_GUARDED_BY(mutex) = 0;
    unsigned spaces_taken VEMRO_GUARDED_BY(mutex) = 0; // of the workers' buffers
    // Workers that have not quit, or are being started.
    unsigned running VEMRO_GUARDED_BY(mutex) = 0;
    // Workers there may be, once the printer waits on blocked ones.
    unsigned most_workers VEMRO_GUARDED_BY(mutex) = 0;
    std::size_t sleeping VEMRO_GUARDED_BY(mutex) = 0;
    std::size_t waiting_for_handles VEMRO_GUARDED_BY(mutex) = 0;
    bool printer_waiting VEMRO_GUARDED_BY(mutex) = false;
    bool stopping VEMRO_GUARDED_BY(mutex) = false;
    // The process's processor time (below 0: unknown), and when, as the
    // walk last looked at growing (or the workers started).
    double cpu_seen VEMRO_GUARDED_BY(mutex) = -1;
    std::chrono::steady_clock::time_point seen_at VEMRO_GUARDED_BY(mutex){};
    unsigned cores VEMRO_GUARDED_BY(mutex) = 1;
    // How long the printer has waited on jobs since that look: on a slow
    // share it waits a little on each of many.
    std::chrono::steady_clock::duration waited VEMRO_GUARDED_BY(mutex){};
    std::uint64_t jobs_finished VEMRO_GUARDED_BY(mutex) = 0;
    std::uint64_t jobs_seen VEMRO_GUARDED_BY(mutex) = 0; // at the last look
    GrowthState growth VEMRO_GUARDED_BY(mutex);
#endif
};

struct Engine {
    RunState* run = nullptr;
    bool listing_run = false;
    bool double_byte = false;
    std::vector<WalkLevel> path;
    bool started = false;
    std::shared_ptr<EngineNode> top;
    // The threads and their wake-ups; null without workers. Set and
    // cleared by the printer while no worker runs.
    EngineWorkers* workers = nullptr;
    EngineShared shared;
    // Shared too, but each read and changed whole, without the lock: the
    // printer looks at them for every step.
    SharedCount bytes_read{0}; // for the progress line
    // File bytes judged and not yet reported, for the read-ahead window;
    // lowered by the printer alone, so that it never goes below 0.
    SharedCount bytes_ahead{0};
    SharedFlag memory_short{false}; // a worker ran out of memory: the printer goes on alone
    // The printer's alone: directory ids entered, and the top paths (a
    // directory's own paths go once its entries are judged).
    std::set<IdKey> walked1, walked2;
    std::string top_path1, top_path2;
    // The printer's own read buffers (each worker has its own).
    BufferSpace buffers;
#if VEMRO_WITH_THREADS
    // Since when the printer runs a job it claimed, and how long its jobs
    // took since it last told the growth of workers.
    std::chrono::steady_clock::time_point printer_runs_since{};
    std::chrono::steady_clock::duration printer_ran{};
#endif
    StepResult no_result;
    HeldNotices no_notices;
};

// scheduling.cpp: jobs, and whoever runs them.
//
// Runs a job the caller has claimed; it may throw std::bad_alloc, having
// changed nothing that another run of it would find. reservation: what
// may_list_ahead reserved for a listing, consumed or given back (null: the
// printer's listing, which reserves its own). turn: the worker's (null: the
// printer's); the job is done once committed. False when a listing read
// ahead was too large for its quota: the job is pending again, for the
// printer.
bool run_job(Engine& engine, const Job& job, BufferSpace& buffers, Reservation* reservation,
             WorkerTurn* turn);
JobPhase& job_phase(const Job& job);
bool claim_job(JobPhase& phase);
// Whether a worker may list node now: the read-ahead window has room, a
// quota of which it takes, and handles for both sides can be had (both in
// reservation when true).
bool may_list_ahead(Engine& engine, EngineNode& node, Reservation& reservation)
    VEMRO_REQUIRES(engine.shared.mutex);
// Gives back what is left of a reservation (handles.cpp).
void give_back_locked(Engine& engine, Reservation& reservation) VEMRO_REQUIRES(engine.shared.mutex);
// Runs a job the printer needs done, unless someone else runs it; returns
// when it is done.
void run_or_await(Engine& engine, const Job& job);
// Lets go of a directory the walk has left (or takes apart): its count in
// the window, its handles and its entries.
void release_node(Engine& engine, EngineNode& node);
// Takes apart a directory read ahead that the walk will not enter, with all
// read ahead below it. True when its listing ran.
bool drop_read_ahead(Engine& engine, const NodePtr& dropped);

// listing.cpp: a directory (pair) listed and committed. reserved: as for
// run_job. False when the listing was larger than its quota.
bool list_node(Engine& engine, const NodePtr& node_ptr, Reservation* reserved, WorkerTurn* turn);
// Looks up where the sides of a claimed listing open from (EngineNode's
// from1 and from2), so that its job need not take the lock for it.
void find_bases(Engine& engine, EngineNode& node) VEMRO_REQUIRES(engine.shared.mutex);

// judging.cpp: a run of entries judged and committed.
void judge_chunk(Engine& engine, const NodePtr& node_ptr, std::size_t chunk, BufferSpace& buffers,
                 WorkerTurn* turn);
// A directory (pair) to enter below node, found by judging; whether it is a
// loop is for the caller to say.
NodePtr make_child(const NodePtr& node, const DirEntry* entry1, const DirEntry* entry2,
                   std::string full1, std::string full2, const FileStatus& status1,
                   const FileStatus& status2);
// The progress line with the bytes read so far, drawn where it is due; on
// the printer's thread only.
void show_bytes(Engine& engine, ProgressLine& progress);
// Two buffers of READ_SIZE, page-aligned.
ReadBuffers buffers_of(BufferSpace& space);
// Whether the run reads files in batches: it reads files (not sizes alone)
// and its batches are large enough to overlap anything.
bool batches_wanted(const RunState& run);
// A worker's buffers, and its batches where the run may use them, set up
// before its first job (std::bad_alloc where memory is short).
void ready_to_read(const Engine& engine, BufferSpace& space);

// The threads' part (or the part without threads).
unsigned workers_start(Engine& engine, unsigned threads);
void workers_stop(Engine& engine);
// Jobs others may take, and room for more of them.
void workers_push(Engine& engine, const Job& job) VEMRO_REQUIRES(engine.shared.mutex);
// Wake-ups a taking of the lock found due, given once it is let go (or
// under it, where it is held on): a thread woken under it would only wait
// for it.
struct Wakes {
    std::size_t workers = 0; // for jobs, or room in the window or the handles
    bool handles = false;    // whoever waits for a handle
    bool printer = false;    // a job is done, for whoever waits for one
};
void workers_wake(Engine& engine, const Wakes& wakes);
// A job's commit, at the end of its taking of the lock: the jobs it made
// are pushed, it is done, and the worker that ran it (turn; null: the
// printer) claims its next job, if one may run now, without taking the
// lock again.
void workers_commit(Engine& engine, std::vector<Job>& jobs, JobPhase& phase, WorkerTurn* turn,
                    Wakes& wakes) VEMRO_REQUIRES(engine.shared.mutex);
void workers_reserve(Engine& engine, std::size_t more) VEMRO_REQUIRES(engine.shared.mutex);
// The printer waits for a job someone else runs, drawing the progress line
// meanwhile.
void workers_await(Engine& engine, JobPhase& phase);
// The printer runs a job it claimed, and has run it; done (by whoever
// claimed it) once the job is.
void workers_job_runs(Engine& engine);
void workers_job_ran(Engine& engine);
void workers_job_done(Engine& engine, JobPhase& phase);
// Waits until a handle comes back or a while has passed; false when nobody
// else could give one back (no workers).
bool workers_await_handle(Engine& engine);
// Handles or room in the read-ahead window came back: whoever waits for
// them is woken (workers_room_made where the caller holds the lock).
void workers_handle_released(Engine& engine);
void workers_room_made(Engine& engine, Wakes& wakes) VEMRO_REQUIRES(engine.shared.mutex);
// Directory handles were closed: counted, and whoever waits for one woken,
// under one lock. A worker (turn) does not wait for the lock for it: when
// it is taken, they count at the worker's next taking, which comes before
// its next job.
void workers_handles_closed(Engine& engine, std::size_t count, WorkerTurn* turn);
// Runs piece(k, buffers) for k below count, on idle workers and here.
void workers_run_pieces(Engine& engine, std::size_t count, BufferSpace& mine,
                        const std::function<void(std::size_t, ReadBuffers)>& piece);
bool workers_running(const Engine& engine);

// Workers started so far (they grow while blocked).
unsigned workers_count(const Engine& engine) VEMRO_REQUIRES(engine.shared.mutex);
