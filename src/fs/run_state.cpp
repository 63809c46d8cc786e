/*
 * Writes a run's report and notices around a progress line that may share their terminal. Notices
 * gather in a HeldNotices and reach err and the run's tally only through write_held, while report
 * prints to out at once. Both clear the progress line first, under its mutex.
 */
#include "fs/run_state.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "fs/progress.h"

void hold_notice(HeldNotices& held, std::string_view path, std::string_view reason) {
    held.text += "cannot read ";
    held.text += path;
    held.text += ": ";
    held.text += reason;
    held.text += '\n';
    ++held.count;
}

// Nothing is appended, so line must bring its own newline.
void hold_message(HeldNotices& held, std::string_view line) {
    held.text += line;
    ++held.count;
}

void write_held(RunState& run, HeldNotices& held) {
    if (held.count == 0) {
        return;
    }
    if (run.progress != nullptr) {
        // Held across the clear and the write, so no other holder of the mutex gets between them.
        std::lock_guard<std::mutex> lock(run.progress->mutex);
        progress_clear(*run.progress);
        std::fwrite(held.text.data(), 1, held.text.size(), run.err);
    } else {
        std::fwrite(held.text.data(), 1, held.text.size(), run.err);
    }
    run.notice_count += held.count;
    // Emptied so that a second call with the same held neither prints nor counts again.
    held.text.clear();
    held.count = 0;
}

void write_notice(RunState& run, std::string_view path, std::string_view reason) {
    HeldNotices held;
    hold_notice(held, path, reason);
    write_held(run, held);
}

void report(RunState& run, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (run.progress != nullptr) {
        std::lock_guard<std::mutex> lock(run.progress->mutex);
        progress_clear(*run.progress);
        std::vfprintf(run.out, format, args);
        // Not drawn over a line begun: the report and the line may share a
        // terminal. Every call that ends a line ends its format with one.
        std::size_t length = std::strlen(format);
        // An empty format leaves mid_line as it was. The format alone decides: "%s" sets it even
        // if the argument ends in a newline.
        if (length > 0) {
            run.progress->mid_line = format[length - 1] != '\n';
        }
    } else {
        std::vfprintf(run.out, format, args);
    }
    va_end(args);
}
