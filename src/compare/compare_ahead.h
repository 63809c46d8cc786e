// The tree walks' read-ahead. A scout walks both trees (or the one tree of a
// listing) in the order the
// report walk will, one step per entry, and makes a task for each step: the
// listing of a directory pair, the status of a one-sided entry, the verdict
// on a file pair. Workers run the tasks ahead of the walk; the walk takes
// them in order, one per step, and prints. With no workers the walk drives
// the scout itself, one step at a time, and every task runs when it is taken:
// the plain sequential walk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare/compare_files.h"
#include "fs/dir_listing.h"
#include "fs/host.h"
#include "fs/run_state.h"
#include "fs/work_pool.h"
#include "listing/checksums.h"

enum CompareTaskKind {
    TASK_NOTHING,   // a step with nothing to find out (a one-sided entry not shown)
    TASK_DIRS,      // a pair of entries listed as directories, or the two top directories
    TASK_ONE_SIDED, // the kind of an entry on one side only
    TASK_FILES,     // a pair of entries listed as files
    TASK_SUMS,      // the listing run: the figures of a file
};

using SharedDir = std::shared_ptr<DirHandle>; // closed when its last user lets go

struct CompareTask {
    TaskState state;
    CompareTaskKind kind = TASK_NOTHING;
    std::size_t number = 0; // in the order the scout made it
    // What the task works on.
    SharedDir parent1, parent2; // the directories holding the entries (empty for the top)
    const DirEntry* entry1 = nullptr;
    const DirEntry* entry2 = nullptr;
    std::string full1, full2; // canonical paths, for notices and the mismatch line
    // What it finds.
    HeldNotices held;                      // all, in order, once the scout has settled the task
    HeldNotices held1, held2;              // of each side's directory
    bool is_dir1 = false, is_dir2 = false; // at the time of the task
    Verdict verdict = VERDICT_UNREADABLE;
    FileChecksums sums;
    Listing listing1, listing2;    // of a directory pair both sides of which are directories
    SharedDir dir1, dir2;          // their handles, taken over by the scout
    FileStatus status1, status2;   // of the two directories, for the loop check
    bool short_of_handles = false; // an open failed for want of handles: run it again
    bool last_try = false;         // take a shortage of handles as a failure
    std::uint64_t bytes = 0;       // of the files read, for the read-ahead's bounds
};

using TaskPtr = std::shared_ptr<CompareTask>;

struct ScoutLevel {
    TaskPtr dirs;         // the pair's listings
    SharedDir dir1, dir2; // let go of when handles run short, and opened again when needed
    bool opened1 = false, opened2 = false;
    bool on_path1 = false, on_path2 = false; // its ids are in the scout's path sets
    MergeCursor at;
    MergeCursor early_at; // how far directory pairs have been handed out ahead
    std::deque<TaskPtr> early;
    std::size_t path1_length = 0, path2_length = 0;
};

struct CompareAhead {
    RunState* run = nullptr;
    bool listing_run = false; // one tree, listed: its entries are first-side steps
    WorkPool* pool = nullptr; // null: no workers
    unsigned piece_helpers = 0;
    std::size_t handle_budget = 64; // directory handles the scout keeps open at most
    std::size_t dir_window = 16;    // directory pairs read ahead of the scout at most

    // The scout's own state: touched by the scout only.
    std::vector<ScoutLevel> levels;
    std::string path1, path2;
    std::size_t handles_held = 0;
    std::size_t early_count = 0;
    std::size_t tasks_made = 0;
    // The directories open on the scout's path in each tree: one reached
    // again (through a link) is a loop, and is not entered.
    std::set<std::pair<std::uint64_t, std::uint64_t>> path_ids1, path_ids2;
    bool scout_done = false;

    // Between the scout and the walk.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TaskPtr> ready; // in walk order
    // Tasks made and not yet taken: one per entry. Listings are not counted:
    // a large directory must not stop the read-ahead of its own entries, and
    // only a few directory pairs are ever read ahead (dir_window).
    std::size_t entries_in_flight = 0;
    std::atomic<std::uint64_t> bytes_in_flight{0};
    bool finished = false; // the scout has made its last task
    bool stopping = false;
    std::thread scout;
};

// Starts the read-ahead of the comparison of the two top directories, or of
// the listing of path1 alone when path2 is empty, with run.threads workers in
// pool (none for one thread).
void start_compare_ahead(CompareAhead& ahead, RunState& run, WorkPool& pool,
                         const std::string& path1, const std::string& path2);
// The task of the walk's next step, done; counted as an entry done.
TaskPtr take_task(CompareAhead& ahead);
// Ends the scout and the workers.
void stop_compare_ahead(CompareAhead& ahead);
