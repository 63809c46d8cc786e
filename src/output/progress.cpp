/*
 * Builds a one-line status text from running counts and the current directory, and keeps it drawn
 * in place on a terminal by returning to the start of the line and overwriting it. After
 * progress_begin has set the clock, progress_tick asks progress_wait whether a drawing is due, has
 * progress_line build the text and writes it only if it changed; progress_clear blanks it again.
 * The drawn text, its width and the width given to the host for erasing describe what is on the
 * terminal, so they change together. Widths are counted in columns rather than bytes, since one
 * UTF-8 character may take zero, one or two.
 */
#include "output/progress.h"

#include <algorithm>
#include <vector>

#include "host/host.h"

namespace {

constexpr unsigned DEFAULT_WIDTH = 80;

// Both ends belong to the range. A table of these must be sorted and free of overlaps, because
// in_ranges searches it by halves.
struct Range {
    char32_t first;
    char32_t last;
};

// East Asian wide and fullwidth characters, emoji among them: two columns.
constexpr Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, joiners and variation selectors: no column of their own.
constexpr Range ZERO[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF},   {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

template <std::size_t N> bool in_ranges(const Range (&ranges)[N], char32_t c) {
    const Range* end = ranges + N;
    // Finds the first range that starts beyond c, so only the one before it can hold c. For 0x2615
    // in WIDE that search stops at 0x2648, and the range before it, 0x2614 to 0x2615, holds it. A
    // result equal to ranges means c lies before the whole table.
    const Range* at = std::upper_bound(
        ranges, end, c, [](char32_t value, const Range& r) { return value < r.first; });
    return at != ranges && c <= (at - 1)->last;
}

// The character at text[at], and how many bytes it takes; a byte that starts
// no valid UTF-8 sequence stands for itself.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t n = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // A stray continuation byte (n is 0) or a sequence cut off by the end of the text is taken as
    // one byte. The length is therefore at least 1, which the loops over a text rely on to end.
    if (n <= 1 || at + n > text.size()) {
        length = 1;
        return lead;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E3 81 82 starts as 0x3, becomes 0xC1 and then 0x3042.
    char32_t c = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        c = (c << 6) | (next & 0x3F);
    }
    length = n;
    return c;
}

std::size_t char_columns(char32_t c) {
    // Both tables start at 0x300 or later, so plain text skips the searches. Invalid bytes, which
    // decode returns as values up to 0xFF, also count one column here.
    if (c < 0x300) {
        return 1;
    }
    // ZERO goes first because some of its marks, such as 0x3099, also lie inside a WIDE range and
    // would otherwise count two columns.
    if (in_ranges(ZERO, c)) {
        return 0;
    }
    return in_ranges(WIDE, c) ? 2 : 1;
}

// The longest end of text that takes at most columns columns.
std::string_view right_end(std::string_view text, std::size_t columns) {
    std::vector<std::size_t> starts; // of each character, with its columns
    std::vector<std::size_t> widths;
    // UTF-8 is decoded from the front to find where characters start, so that the cut made from
    // the back does not split one.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        char32_t c = decode(text, at, length);
        starts.push_back(at);
        widths.push_back(char_columns(c));
        at += length;
    }
    std::size_t taken = 0;
    std::size_t from = text.size();
    for (std::size_t k = starts.size(); k > 0; --k) {
        // A wide character that would pass the limit ends the search, so the result can be a
        // column short: of two wide characters, a limit of 3 keeps one. Marks add nothing to taken
        // and may be kept when their base character no longer fits.
        if (taken + widths[k - 1] > columns) {
            break;
        }
        taken += widths[k - 1];
        from = starts[k - 1];
    }
    // A mark without its character would join the ellipsis.
    while (from < text.size()) {
        std::size_t length = 0;
        if (char_columns(decode(text, from, length)) != 0) {
            break;
        }
        from += length;
    }
    return text.substr(from);
}

std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes where the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5. The test on k keeps 123456 from starting with a
        // comma.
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
    // The limit is 999.5 because "%.0f" would round from there to 1000, a fourth figure. 999600
    // bytes thus go past 999.6 kB and show as "1.0 MB".
    while (value >= 999.5 && unit + 1 < std::size(UNITS)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // From 99.95 on, one decimal would round to "100.0", so such values are printed without
    // decimals.
    if (value < 99.95) {
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    }
    return text;
}

} // namespace

std::size_t display_columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        columns += char_columns(decode(text, at, length));
        at += length;
    }
    return columns;
}

std::string progress_line(std::uint64_t entries, std::uint64_t bytes, std::string_view directory,
                          unsigned width) {
    std::size_t room = (width == 0 ? DEFAULT_WIDTH : width) - 1;
    std::string line =
        with_commas(entries) + (entries == 1 ? " entry, " : " entries, ") + byte_figure(bytes);
    // The figures are plain ASCII, so bytes equal columns and the cut is exact. They take
    // precedence over the directory, which gets only the room left.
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
    // The directory is shown only if it fits whole or there is room for the ellipsis and FEWEST
    // columns. A longer path that gets past the next fit test therefore has at least 9 columns
    // left, and the subtractions below cannot wrap around.
    if (shown.empty() ||
        left < GAP.size() + std::min(display_columns(shown), ELLIPSIS.size() + FEWEST)) {
        return line;
    }
    left -= GAP.size();
    line += GAP;
    if (display_columns(shown) <= left) {
        return line + shown;
    }
    // The top ("C:\") stays where it and a few characters of the rest fit,
    // and the rest starts at a whole name where one fits.
    const std::size_t top = shown.find('\\') + 1; // 0 without a backslash
    const std::size_t top_columns = display_columns(std::string_view(shown).substr(0, top));
    if (top == 0 || top_columns + ELLIPSIS.size() + FEWEST > left) {
        line += ELLIPSIS;
        line += right_end(shown, left - ELLIPSIS.size());
        return line;
    }
    const std::string_view rest = std::string_view(shown).substr(top);
    const std::string_view end = right_end(rest, left - top_columns - ELLIPSIS.size());
    line += shown.substr(0, top);
    line += ELLIPSIS;
    line += end;
    return line;
}

namespace {

// The one place where the record of the drawn line changes, so that the width the host would erase
// matches what was last written.
void set_drawn(ProgressLine& progress, std::string line, std::size_t columns) {
    progress.drawn = std::move(line);
    progress.drawn_columns = columns;
    host_set_line_to_erase(progress.err, static_cast<unsigned>(columns));
}

} // namespace

// With a delay of 1000 ms and an interval of 250 ms, drawn_at is set 750 ms after the start, so
// the ordinary interval test in progress_wait first comes due at 1000 ms.
void progress_begin(ProgressLine& progress, std::FILE* err, std::chrono::milliseconds delay,
                    std::chrono::milliseconds interval) {
    progress.err = err;
    progress.delay = delay;
    progress.interval = interval;
    progress.started = std::chrono::steady_clock::now();
    // The first drawing is due once the delay has passed.
    progress.drawn_at = progress.started + delay - interval;
}

std::chrono::milliseconds progress_wait(const ProgressLine& progress) {
    auto now = std::chrono::steady_clock::now();
    auto due = progress.drawn_at + progress.interval;
    if (due <= now) {
        return std::chrono::milliseconds(0);
    }
    // The cast drops fractions, so 0.4 ms left would become 0 and read as due. The added
    // millisecond makes 0 mean that the time has really come, at the cost of waiting up to 1 ms
    // longer.
    return std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
           std::chrono::milliseconds(1);
}

void progress_tick(ProgressLine& progress) {
    if (progress.mid_line || progress_wait(progress).count() > 0) {
        return;
    }
    // Set before the comparison with the drawn line, so that unchanged figures also wait a full
    // interval before the line is built again.
    progress.drawn_at = std::chrono::steady_clock::now();
    std::string line = progress_line(progress.entries, progress.bytes, progress.directory,
                                     host_terminal_width(progress.err));
    if (line == progress.drawn) {
        return;
    }
    std::size_t columns = display_columns(line);
    std::string text = "\r" + line;
    // Going from 40 columns to 37 writes the new line, three spaces, a carriage return and the
    // line again, which leaves the cursor at the end of the text.
    if (columns < progress.drawn_columns) {
        // Blank what is left of the longer line, and come back.
        text.append(progress.drawn_columns - columns, ' ');
        text += '\r';
        text += line;
    }
    // A signal that comes while the line is written blanks all it may cover.
    host_set_line_to_erase(progress.err,
                           static_cast<unsigned>(std::max(columns, progress.drawn_columns)));
    std::fwrite(text.data(), 1, text.size(), progress.err);
    std::fflush(progress.err);
    set_drawn(progress, std::move(line), columns);
}

// Does nothing when no line is up, so it can be called before any output. Emptying drawn makes the
// next due tick draw again even if the figures have not changed; drawn_at stays, so that tick
// comes no sooner.
void progress_clear(ProgressLine& progress) {
    if (progress.drawn.empty()) {
        return;
    }
    std::string text = "\r";
    text.append(progress.drawn_columns, ' ');
    text += '\r';
    std::fwrite(text.data(), 1, text.size(), progress.err);
    std::fflush(progress.err);
    set_drawn(progress, std::string(), 0);
}

void progress_enter(ProgressLine& progress, std::string_view name) {
    // The length is taken before the separator is added, so leaving removes both: entering SRC
    // from "C:\WORK" marks 7, and progress_leave cuts "C:\WORK\SRC" back to 7. A root such as
    // "C:\" already ends in a backslash and gets no second one.
    progress.marks.push_back(progress.directory.size());
    if (!progress.directory.empty() && progress.directory.back() != '\\') {
        progress.directory += '\\';
    }
    progress.directory += name;
}

void progress_leave(ProgressLine& progress) {
    // Each call undoes one progress_enter; a call with no level entered changes nothing.
    if (!progress.marks.empty()) {
        progress.directory.resize(progress.marks.back());
        progress.marks.pop_back();
    }
}
