/*
 * Writes the report to one stream and notices to another, clearing the progress display before
 * either is written. After the first failed write to the report, report and report_text do
 * nothing, while notices still go out. finish_report flushes what is left and tells whether the
 * whole report was written. On a terminal, control characters other than newline become question
 * marks.
 */
#include "output/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

void take_progress_away(Output& output) {
    if (output.progress != nullptr) {
        progress_clear(*output.progress);
    }
}

void note_failure(Output& output) {
    // Keeps the first failure's errno. Callers set errno to 0 before writing, so a stale value
    // from an earlier call is not recorded.
    if (!output.failed && std::ferror(output.out)) {
        output.failed = true;
        output.write_error = errno;
    }
}

bool is_control(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 0x20, and break UTF-8 names.
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
}

// Writes text to stream, made safe for a terminal when on_terminal.
void write_text(std::FILE* stream, std::string_view text, bool on_terminal) {
    if (on_terminal && std::find_if(text.begin(), text.end(), is_control) != text.end()) {
        std::string safe = terminal_safe(text);
        std::fwrite(safe.data(), 1, safe.size(), stream);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace

std::string terminal_safe(std::string_view text) {
    std::string safe(text);
    std::replace_if(safe.begin(), safe.end(), is_control, '?');
    return safe;
}

void report(Output& output, const char* format, ...) {
    if (output.failed) {
        return;
    }
    take_progress_away(output);
    va_list args;
    va_start(args, format);
    errno = 0;
    if (output.out_on_terminal) {
        va_list again;
        // Measuring the text uses up one argument list, so the formatting below needs its own.
        va_copy(again, args);
        int length = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        write_text(output.out, text, true);
    } else {
        std::vfprintf(output.out, format, args);
    }
    va_end(args);
    note_failure(output);
    if (output.progress != nullptr) {
        // Not drawn over a line begun: the report and the line may share a
        // terminal. Every call that ends a line ends its format with one.
        std::size_t length = std::strlen(format);
        if (length > 0) {
            output.progress->mid_line = format[length - 1] != '\n';
        }
    }
}

void report_text(Output& output, std::string_view text) {
    // Empty text has no last character to judge by, so mid_line keeps its value.
    if (output.failed || text.empty()) {
        return;
    }
    take_progress_away(output);
    errno = 0;
    write_text(output.out, text, output.out_on_terminal);
    note_failure(output);
    if (output.progress != nullptr) {
        output.progress->mid_line = text.back() != '\n';
    }
}

void append_indent(std::string& line, long level) {
    if (level > 0) {
        // Level 1 gives 2 spaces, level 2 gives 6; level 0 gives none.
        line.append(static_cast<std::size_t>(4 * level - 2), ' ');
    }
}

void print_indent(Output& output, long level) {
    std::string indent;
    append_indent(indent, level);
    report_text(output, indent);
}

void write_held(Output& output, HeldNotices& held) {
    if (held.count == 0) {
        return;
    }
    take_progress_away(output);
    write_text(output.err, held.text, output.err_on_terminal);
    output.notice_count += held.count;
    // Emptied once written, so a second call with the same notices neither prints nor counts them
    // again.
    held.text.clear();
    held.count = 0;
}

void write_notice(Output& output, std::string_view path, std::string_view reason) {
    HeldNotices held;
    hold_notice(held, path, reason);
    write_held(output, held);
}

bool finish_report(Output& output) {
    if (!output.failed) {
        errno = 0;
        // Output may still sit in the stream's buffer, so a full disk can first show up at this
        // flush.
        if (std::fflush(output.out) != 0 || std::ferror(output.out)) {
            output.failed = true;
            output.write_error = errno;
        }
    }
    if (!output.failed) {
        return true;
    }
    take_progress_away(output);
    std::fprintf(output.err, "cannot write the report: %s\n",
                 output.write_error != 0 ? std::strerror(output.write_error) : "write error");
    return false;
}
