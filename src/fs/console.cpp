#include "fs/console.h"

std::FILE* out_stream = stdout;
std::FILE* err_stream = stderr;
std::size_t difference_count = 0;
std::size_t notice_count = 0;

void write_notice(std::string_view path, std::string_view reason) {
    std::fprintf(err_stream, "cannot read %.*s: %.*s\n", static_cast<int>(path.size()), path.data(),
                 static_cast<int>(reason.size()), reason.data());
    ++notice_count;
}

void reset_tally() {
    difference_count = 0;
    notice_count = 0;
}
