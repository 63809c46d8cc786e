// What one run of the tool works with: its settings, its output streams and
// its tallies. Every routine that needs them takes the run state; nothing of
// it is process-wide, so that a run can be driven from any thread (and tests
// can run many).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct Settings {
    bool show_one_sided = true;
    bool show_same = false;
    bool full_compare = true; // off: sizes decide, and a listing prints sizes only
    bool verbose = false;
};

struct Progress; // the progress line on a terminal; see fs/progress.h

struct RunState {
    Settings settings;
    std::FILE* out = stdout; // the report
    std::FILE* err = stderr; // messages and notices
    std::size_t difference_count = 0;
    std::size_t notice_count = 0;
    unsigned threads = 1;                 // 1: every read happens in the walk itself
    std::size_t window_entries = 1 << 15; // read-ahead bounds: entries and file bytes in flight
    std::uint64_t window_bytes = std::uint64_t{256} << 20;
    std::size_t handle_budget = 64; // directory handles the walk keeps open at most
    Progress* progress = nullptr;   // the progress line, when err is a terminal
    // When the progress line is first shown and how often it is redrawn;
    // tests shorten them.
    std::chrono::milliseconds progress_delay{1000};
    std::chrono::milliseconds progress_interval{250};
    // For tests: called by whoever runs a task, before it runs, with the
    // number the scout gave it; a test delays chosen tasks with it.
    void (*before_task)(std::size_t number) = nullptr;
    // The comparison walk's level tables, indexed by level: the name of the
    // directory pair open there, and whether its header line was printed.
    std::vector<const std::string*> level_name;
    std::vector<char> level_shown;
};

// Messages found away from the walk (by a worker reading ahead) are held with
// their result, and written when the walk reaches it, so that they come in
// the order a sequential run gives them.
struct HeldNotices {
    std::string text;
    std::size_t count = 0;
};

// "cannot read %s: %s\n": what could not be read and why. Every notice makes
// the exit status 2.
void hold_notice(HeldNotices& held, std::string_view path, std::string_view reason);
// A message that counts like a notice ("malloc error").
void hold_message(HeldNotices& held, std::string_view line);
void write_held(RunState& run, HeldNotices& held);
void write_notice(RunState& run, std::string_view path, std::string_view reason);

// Report output, printf-style. It all goes through here so that a progress
// line on the terminal is taken away before the report goes on.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void report(RunState& run, const char* format, ...);
