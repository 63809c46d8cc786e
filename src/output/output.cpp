#include "output/output.h"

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
    if (!output.failed && std::ferror(output.out)) {
        output.failed = true;
        output.write_error = errno;
    }
}

} // namespace

void report(Output& output, const char* format, ...) {
    if (output.failed) {
        return;
    }
    take_progress_away(output);
    va_list args;
    va_start(args, format);
    errno = 0;
    std::vfprintf(output.out, format, args);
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

void print_indent(Output& output, long level) {
    for (long k = 1; k < level; ++k) {
        report(output, "    ");
    }
    if (level > 0) {
        report(output, "  ");
    }
}

void write_held(Output& output, HeldNotices& held) {
    if (held.count == 0) {
        return;
    }
    take_progress_away(output);
    std::fwrite(held.text.data(), 1, held.text.size(), output.err);
    output.notice_count += held.count;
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
