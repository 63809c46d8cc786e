// Where a run's report and messages go, and its tallies. Every report line
// and notice is written through here, so that a progress line on the terminal
// is taken away first, and so that the first write that fails stops the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "output/progress.h"
#include "tree/notices.h"

struct Output {
    std::FILE* out = stdout; // the report
    std::FILE* err = stderr; // messages and notices
    std::size_t difference_count = 0;
    std::size_t notice_count = 0;
    // A write of the report failed (a full disk, a closed pipe): nothing more
    // is worth walking for. write_error is the host's error number.
    bool failed = false;
    int write_error = 0;
    // Where a stream goes to a terminal, control characters in what is
    // written there show as "?", so that names cannot move the cursor or
    // send the terminal commands; files and pipes get the bytes as they are.
    bool out_on_terminal = false;
    bool err_on_terminal = false;
    ProgressLine* progress = nullptr; // the progress line, when err is a terminal
    // When the progress line is first shown and how often it is redrawn;
    // tests shorten them.
    std::chrono::milliseconds progress_delay{1000};
    std::chrono::milliseconds progress_interval{250};
};

// Report output, printf-style.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void report(Output& output, const char* format, ...);

// Report output, as it stands: for lines made up by the caller, which cost a
// fraction of what formats do when a listing runs to many thousands of lines.
void report_text(Output& output, std::string_view text);

// The indentation of a report line at level: 4 x level - 2 spaces from level 1.
void print_indent(Output& output, long level);
// The same, added to a line being made up.
void append_indent(std::string& line, long level);

// text as a terminal may be given it: every control character but the line
// feed as "?".
std::string terminal_safe(std::string_view text);

void write_held(Output& output, HeldNotices& held);
void write_notice(Output& output, std::string_view path, std::string_view reason);

// Flushes the report. False when any of it could not be written, which is
// then said on err ("cannot write the report: ...").
bool finish_report(Output& output);
