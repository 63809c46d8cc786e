/*
 * Keeps a one-line status of counts, bytes and current directory on a terminal. progress_start
 * launches a thread that waits out the delay, then composes the line each interval and writes it
 * when it has changed. The walk moves the directory with progress_enter and progress_leave under
 * the same mutex the thread draws under, while the two counters are atomics read without it.
 * progress_stop ends the thread before erasing the line, so nothing is drawn after the erase.
 */
#include "fs/progress.h"

#include <algorithm>

#include "fs/host.h"

namespace {

constexpr unsigned DEFAULT_WIDTH = 80;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Columns as a terminal counts them for UTF-8 text, one per character.
std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    for (char c : text) {
        columns += is_continuation(c) ? 0 : 1;
    }
    return columns;
}

// The last columns characters of text.
std::string_view right_end(std::string_view text, std::size_t columns) {
    // Steps back one whole character at a time, past its continuation bytes, so the cut never
    // lands inside a UTF-8 sequence.
    std::size_t at = text.size();
    for (std::size_t taken = 0; taken < columns && at > 0; ++taken) {
        do {
            --at;
        } while (at > 0 && is_continuation(text[at]));
    }
    return text.substr(at);
}

std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string text;
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 1234567 gets them at k = 1 and k = 4, giving 1,234,567.
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) {
            text += ',';
        }
        text += digits[k];
    }
    return text;
}

// "512 B", "1.2 kB", "34.5 MB", "678 GB": three figures at most.
std::string byte_figure(std::uint64_t bytes) {
    static const char* const UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The bound is 999.5, not 1000, because %.0f would round 999.5 up to four figures: 999500
    // bytes become "1.0 MB", not "1000 kB". In the same way 99.95 goes to the branch without a
    // decimal, as %.1f would print "100.0".
    while (value >= 999.5 && unit + 1 < std::size(UNITS)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (value < 99.95) {
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    }
    return text;
}

// The caller holds progress.mutex, which guards directory, drawn and drawn_columns.
void draw(Progress& progress) {
    std::string line = progress_line(progress.entries.load(std::memory_order_relaxed),
                                     progress.bytes.load(std::memory_order_relaxed),
                                     progress.directory, host_terminal_width(progress.err));
    if (line == progress.drawn) {
        return;
    }
    std::size_t columns = columns_of(line);
    std::string text = "\r" + line;
    if (columns < progress.drawn_columns) {
        // Blank what is left of the longer line, and come back.
        text.append(progress.drawn_columns - columns, ' ');
        text += '\r';
        text += line;
    }
    std::fwrite(text.data(), 1, text.size(), progress.err);
    std::fflush(progress.err);
    progress.drawn = std::move(line);
    progress.drawn_columns = columns;
}

void draw_loop(Progress& progress) {
    std::unique_lock<std::mutex> lock(progress.mutex);
    auto stopping = [&] { return progress.stopping; };
    // The wait releases the mutex while it sleeps and returns true only once stopping is set, so a
    // run stopped within the delay draws nothing.
    if (progress.wake.wait_for(lock, progress.delay, stopping)) {
        return;
    }
    for (;;) {
        // The leading carriage return of a redraw would overwrite an output line still being
        // written, so this turn is skipped and the next interval tries again.
        if (!progress.mid_line) {
            draw(progress);
        }
        if (progress.wake.wait_for(lock, progress.interval, stopping)) {
            return;
        }
    }
}

} // namespace

std::string progress_line(std::uint64_t entries, std::uint64_t bytes, std::string_view directory,
                          unsigned width) {
    std::size_t room = (width == 0 ? DEFAULT_WIDTH : width) - 1;
    std::string line =
        with_commas(entries) + (entries == 1 ? " entry, " : " entries, ") + byte_figure(bytes);
    if (line.size() > room) {
        return line.substr(0, room);
    }
    // Control characters in a name would move the cursor.
    std::string shown(directory);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    const std::string_view GAP = ", ";
    const std::string_view ELLIPSIS = "...";
    const std::size_t FEWEST = 6; // characters of a cut path worth showing
    std::size_t left = room - line.size();
    if (shown.empty() ||
        left < GAP.size() + std::min(columns_of(shown), ELLIPSIS.size() + FEWEST)) {
        return line;
    }
    // With width 80 and "1,234 entries, 5.6 MB" (21 columns), 79 - 21 - 2 leaves 56 for the path;
    // a longer one becomes "..." and its last 53 columns. A path that is cut has at least 9
    // columns here, so the subtraction below cannot wrap.
    left -= GAP.size();
    line += GAP;
    if (columns_of(shown) <= left) {
        return line + shown;
    }
    line += ELLIPSIS;
    line += right_end(shown, left - ELLIPSIS.size());
    return line;
}

void progress_start(Progress& progress, std::FILE* err) {
    progress.err = err;
    progress.drawer = std::thread(draw_loop, std::ref(progress));
}

void progress_stop(Progress& progress) {
    {
        // The lock is released before the join, since the thread must retake the mutex to leave
        // its wait.
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.stopping = true;
    }
    progress.wake.notify_all();
    if (progress.drawer.joinable()) {
        progress.drawer.join();
    }
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress_clear(progress);
}

void progress_clear(Progress& progress) {
    if (progress.drawn.empty()) {
        return;
    }
    std::string text = "\r";
    text.append(progress.drawn_columns, ' ');
    text += '\r';
    std::fwrite(text.data(), 1, text.size(), progress.err);
    progress.drawn.clear();
    progress.drawn_columns = 0;
}

void progress_enter(Progress& progress, std::string_view name) {
    std::lock_guard<std::mutex> lock(progress.mutex);
    // The mark is taken before the separator is added, so leaving removes both: "C:\WORK" marks 7,
    // grows to "C:\WORK\SRC" and is cut back to 7.
    progress.marks.push_back(progress.directory.size());
    if (!progress.directory.empty() && progress.directory.back() != '\\') {
        progress.directory += '\\';
    }
    progress.directory += name;
}

void progress_leave(Progress& progress) {
    std::lock_guard<std::mutex> lock(progress.mutex);
    if (!progress.marks.empty()) {
        progress.directory.resize(progress.marks.back());
        progress.marks.pop_back();
    }
}
