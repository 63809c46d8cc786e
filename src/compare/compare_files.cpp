#include "compare/compare_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compare/strip_text.h"
#include "fs/console.h"
#include "fs/host.h"

namespace {

// Each read fills many comparison blocks at once: one system call per
// READ_SIZE bytes, each file still read once, sequentially, in bounded memory.
constexpr std::size_t READ_SIZE = 16 * BLOCK_SIZE;

struct Side {
    const std::string* path;
    FileHandle file;
    unsigned char* buffer;
    std::size_t offset = 0; // start of the pending text
    std::size_t fill = 0;   // pending text: stripped, not yet matched
    bool at_end = false;
};

// Reads the next piece; false on a read error, which has then been noticed.
bool read_piece(Side& side, std::size_t& got) {
    std::string reason;
    std::int64_t n = read_file(side.file, std::span(side.buffer, READ_SIZE), reason);
    if (n < 0) {
        write_notice(*side.path, reason);
        return false;
    }
    got = static_cast<std::size_t>(n);
    side.at_end = got < READ_SIZE;
    return true;
}

// Reads on until the side has pending text or its file has ended.
bool top_up(Side& side) {
    while (side.fill == 0 && !side.at_end) {
        std::size_t got = 0;
        if (!read_piece(side, got)) {
            return false;
        }
        side.offset = 0;
        side.fill = strip_text(side.buffer, got);
    }
    return true;
}

// Both files have been read in step up to a raw difference; what is pending on
// each side starts there. Their texts are equal so far, because equal bytes
// strip to equal texts.
Verdict compare_texts(Side& one, Side& two) {
    for (;;) {
        if (!top_up(one) || !top_up(two)) {
            return VERDICT_UNREADABLE;
        }
        if (one.fill == 0 || two.fill == 0) {
            // Equal only if neither text goes on: what follows in the longer
            // file must strip to nothing, however long it is.
            return (one.fill == 0 && two.fill == 0) ? VERDICT_TEXT_SAME : VERDICT_DIFFERENT;
        }
        std::size_t m = std::min(one.fill, two.fill);
        if (std::memcmp(one.buffer + one.offset, two.buffer + two.offset, m) != 0) {
            return VERDICT_DIFFERENT;
        }
        one.offset += m;
        one.fill -= m;
        two.offset += m;
        two.fill -= m;
    }
}

Verdict compare_open_files(Side& one, Side& two) {
    for (;;) {
        std::size_t got1 = 0;
        std::size_t got2 = 0;
        if (!read_piece(one, got1) || !read_piece(two, got2)) {
            return VERDICT_UNREADABLE;
        }
        std::size_t common = std::min(got1, got2);
        if (got1 == got2 && std::memcmp(one.buffer, two.buffer, common) == 0) {
            if (one.at_end) {
                return VERDICT_SAME;
            }
            continue;
        }
        std::size_t at = static_cast<std::size_t>(
            std::mismatch(one.buffer, one.buffer + common, two.buffer).first - one.buffer);
        one.offset = at;
        one.fill = strip_text(one.buffer + at, got1 - at);
        two.offset = at;
        two.fill = strip_text(two.buffer + at, got2 - at);
        return compare_texts(one, two);
    }
}

} // namespace

Verdict compare_files(const std::string& path1, const std::string& path2) {
    static std::vector<unsigned char> buffer1(READ_SIZE);
    static std::vector<unsigned char> buffer2(READ_SIZE);
    Side one{&path1, {}, buffer1.data()};
    Side two{&path2, {}, buffer2.data()};
    std::string reason;
    if (!open_file(path1, one.file, reason)) {
        write_notice(path1, reason);
        return VERDICT_UNREADABLE;
    }
    if (!open_file(path2, two.file, reason)) {
        write_notice(path2, reason);
        close_file(one.file);
        return VERDICT_UNREADABLE;
    }
    Verdict verdict = compare_open_files(one, two);
    close_file(one.file);
    close_file(two.file);
    return verdict;
}
