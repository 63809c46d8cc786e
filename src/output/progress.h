// The progress line on a terminal: the entries and bytes done and the
// directory the walk is in, on standard error. It is drawn by the thread that
// writes the report, between report lines and while that thread waits for
// results, and taken off the terminal before every other output, so that what
// the terminal keeps reads as the same output in a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct ProgressLine {
    std::FILE* err = nullptr;
    std::chrono::milliseconds delay{1000}; // a run shorter than this shows nothing
    std::chrono::milliseconds interval{250};
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point drawn_at;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::string directory;          // where the walk is
    std::vector<std::size_t> marks; // the directory's length before each level entered
    std::string drawn;              // the line on the terminal; empty: none
    std::size_t drawn_columns = 0;
    bool mid_line = false; // output has begun a line it has not ended
};

// Columns a terminal gives UTF-8 text: two for wide (East Asian) characters,
// none for combining marks, one for the rest; bytes that are no UTF-8 count
// one each.
std::size_t display_columns(std::string_view text);

// The line for these figures, at most width - 1 columns (the last column
// would wrap on some terminals); the directory loses its left end first. A
// width of 0 (unknown) is taken as 80.
std::string progress_line(std::uint64_t entries, std::uint64_t bytes, std::string_view directory,
                          unsigned width);

void progress_begin(ProgressLine& progress, std::FILE* err, std::chrono::milliseconds delay,
                    std::chrono::milliseconds interval);
// Draws the line when it is due: past the delay, an interval after the last
// drawing, and not in the middle of a report line.
void progress_tick(ProgressLine& progress);
// How long until the line is next due, from now.
std::chrono::milliseconds progress_wait(const ProgressLine& progress);
// Takes the line off the terminal.
void progress_clear(ProgressLine& progress);

// The walk enters a directory: a name inside the current one, or a whole
// path at the top; and leaves the last one entered.
void progress_enter(ProgressLine& progress, std::string_view name);
void progress_leave(ProgressLine& progress);
