// The one walker of the tool. It walks both trees (or the one tree of a
// listing), lists their directories, judges every entry (the verdict on a
// file pair, the kind of a one-sided entry, the figures of a file) and hands
// the report the steps of the walk in report order, each with its result and
// the notices found on the way. With workers it reads ahead of the report,
// one job per directory pair and per run of its entries, within bounds on the
// entries held in listings and on the handles open; the steps come out the
// same at any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "content/checksums.h"
#include "content/compare_files.h"
#include "host/exceptions.h"
#include "output/output.h"
#include "tree/dir_listing.h"

struct Settings {
    bool show_one_sided = true;
    bool show_same = false;
    bool full_compare = true; // off: sizes decide, and a listing prints sizes only
    bool verbose = false;
    Exclusions excluded; // entries left out (/x:), on both sides
};

// How far the walk may read ahead, and with how many threads.
struct EngineLimits {
    unsigned threads = 1; // 1: every job runs on the printer
    // More workers may join, up to this many, while the printer waits on jobs
    // that block (a cold disk, a slow network): warm work runs on threads,
    // blocked work on most_threads.
    unsigned most_threads = 1;
    std::size_t window_entries = 1 << 17; // entries held in listings not yet reported
    std::uint64_t window_bytes = std::uint64_t{256} << 20; // file bytes judged, not reported
    std::size_t handle_budget = 64; // directory handles open at once, everywhere
    // With workers, files this large are compared or summed in pieces of
    // piece_size on several threads.
    std::int64_t piece_min_size = std::int64_t{16} << 20;
    std::int64_t piece_size = std::int64_t{4} << 20;
    // Files a reader opens and begins at once in a batch, where the host
    // has batches (io_uring); below 4, files are opened one after another.
    std::size_t batch_files = 32;
    // The process ends with the run: the readers' batch machinery (on Linux
    // a ring and its space each) is left to the process's exit, which lets
    // it all go at once, rather than given back one reader after another.
    bool process_ends_after = false;
    // For tests: called by whoever runs a job, before it runs, with the
    // number the engine gave it in the order it made its jobs.
    void (*before_job)(std::size_t number) = nullptr;
};

// What the walk did, for tests that check its shape rather than its output.
struct EngineStats {
    std::size_t directories_opened = 0;
    std::size_t opened_from_far = 0;   // reopened through a path of several names, or whole
    std::size_t names_walked = 0;      // names of those paths, added up
    std::size_t most_entries_held = 0; // in listings at once
    std::size_t most_handles_open = 0; // directory handles at once
    unsigned threads_started = 0;
    unsigned most_threads_running = 0;
};

// What one run of the tool works with: its settings, its output and tallies,
// and the walk's bounds. Nothing of it is process-wide, so that a run can be
// driven from any thread (and tests can run many).
struct RunState {
    Settings settings;
    Output output;
    EngineLimits limits;
    EngineStats* stats = nullptr; // filled in when given
};

enum StepKind {
    STEP_ENTER,  // a directory (pair) entered: the top, or a pair both sides of which are
                 // directories
    STEP_LEAVE,  // the directory entered last is done
    STEP_FIRST,  // an entry of the first tree only (every entry of a listing)
    STEP_SECOND, // an entry of the second tree only
    STEP_BOTH,   // a name in both trees that is not entered
};

// The results, one type per kind of step.
struct EntryKind { // a one-sided entry, or an entry of a listing that is no directory now
    bool is_directory = false; // as the file system says now; false when it cannot say
};
struct PairVerdict { // a pair of files
    Verdict verdict = VERDICT_UNREADABLE;
};
struct MismatchPaths {
    std::string full1, full2;
};
struct KindMismatch { // a pair listed as directories of which one is no longer one
    bool is_directory1 = false;
    bool is_directory2 = false;
    std::shared_ptr<const MismatchPaths> paths; // rare: kept out of every other entry's way
};
struct FileFigures { // a file of a listing
    FileChecksums sums;
};
using StepResult = std::variant<std::monostate, EntryKind, PairVerdict, KindMismatch, FileFigures>;

struct Step {
    StepKind kind = STEP_LEAVE;
    long level = 0; // of the directory entered, or of the one that holds the entry
    const DirEntry* entry1 = nullptr; // null on the side that has none
    const DirEntry* entry2 = nullptr;
    const StepResult* result = nullptr;
    HeldNotices* notices = nullptr; // found for this step, to be written where the report says
};

struct Engine; // the walk's state: the engine's alone

// One walk of the trees (or of the one tree of a listing). walk_end stops
// the workers and lets go of everything read ahead; walk_trees calls it on
// every way out.
struct Walk {
    Walk();
    ~Walk(); // stops the workers of a walk that walk_end did not end
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    std::unique_ptr<Engine> engine;
};

// Starts the walk of the two top directories, or of path1 alone when path2
// is empty (a listing).
void walk_start(Walk& walk, RunState& run, const std::string& path1, const std::string& path2);
// The next step in report order; false when the walk is done.
bool walk_next(Walk& walk, Step& step);
// Ends the workers; what they had not done is dropped. It may run out of
// memory itself, so it is called where an exception may leave, not from the
// destructor while one does.
void walk_end(Walk& walk);

// The whole walk: each step handed to print_step(step) in report order.
template <typename PrintStep>
void walk_trees(RunState& run, const std::string& path1, const std::string& path2,
                PrintStep&& print_step) {
    Walk walk;
    VEMRO_TRY {
        walk_start(walk, run, path1, path2);
        Step step;
        while (walk_next(walk, step)) {
            print_step(static_cast<const Step&>(step));
        }
    }
    VEMRO_CATCH(...) {
        walk_end(walk);
        VEMRO_RETHROW();
    }
    walk_end(walk);
}
