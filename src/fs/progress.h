// The progress line on a terminal: the entries and bytes done and the
// directory the walk is in, on standard error, redrawn a few times a second
// by a thread of its own. It is taken off the terminal before every other
// output, so that what the terminal keeps reads as the same output in a file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct Progress {
    std::FILE* err = nullptr;
    std::chrono::milliseconds delay{1000}; // a run shorter than this shows nothing
    std::chrono::milliseconds interval{250};
    // Counted where the work happens, on any thread; read when drawing.
    std::atomic<std::uint64_t> entries{0};
    std::atomic<std::uint64_t> bytes{0};
    // The rest is guarded by mutex, which report output takes too, so that
    // drawing and output never interleave.
    std::mutex mutex;
    std::condition_variable wake;
    std::string directory;          // where the walk is
    std::vector<std::size_t> marks; // the directory's length before each level entered
    std::string drawn;              // the line on the terminal; empty: none
    std::size_t drawn_columns = 0;
    bool mid_line = false; // output has begun a line it has not ended
    bool stopping = false;
    std::thread drawer;
};

// The line for these figures, at most width - 1 columns (the last column
// would wrap on some terminals); the directory loses its left end first. A
// width of 0 (unknown) is taken as 80.
std::string progress_line(std::uint64_t entries, std::uint64_t bytes, std::string_view directory,
                          unsigned width);

// Starts the drawing thread, which shows the line once delay has passed.
void progress_start(Progress& progress, std::FILE* err);
// Stops it and takes the line away.
void progress_stop(Progress& progress);

// Takes the line off the terminal; the caller holds progress.mutex.
void progress_clear(Progress& progress);

// The walk enters a directory: a name inside the current one, or a whole
// path at the top; and leaves the last one entered.
void progress_enter(Progress& progress, std::string_view name);
void progress_leave(Progress& progress);

inline void progress_count_entry(Progress* progress) {
    if (progress != nullptr) {
        progress->entries.fetch_add(1, std::memory_order_relaxed);
    }
}

// Where bytes read are counted: nowhere without a progress line.
inline std::atomic<std::uint64_t>* progress_bytes(Progress* progress) {
    return progress != nullptr ? &progress->bytes : nullptr;
}
