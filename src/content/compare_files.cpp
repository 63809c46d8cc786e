/*
 * Decides whether two files are the same, the same as text, or different, holding one piece of
 * each at a time. compare_sides reads both in step while their bytes agree; at the first
 * difference it strips what remains of the two pieces and leaves the rest to compare_texts, which
 * works on text alone. The two open-file entry points differ in whether the first piece comes from
 * a batch. equal_through stands apart: it reads at offsets and reports how far equality was
 * confirmed, not a verdict.
 */
#include "content/compare_files.h"
#include "content/first_difference.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The pending text is the fill bytes from buffer + offset. When fill is 0, the next piece may
// replace the buffer.
struct Side {
    int number; // 1 or 2, for a read failure
    FileHandle* file;
    unsigned char* own;     // READ_SIZE bytes
    unsigned char* buffer;  // the piece read last: own, or a start read before
    std::size_t offset = 0; // start of the pending text
    std::size_t fill = 0;   // pending text: stripped, not yet matched
    bool at_end = false;
    std::uint64_t* bytes_read = nullptr;
    FileStart* start = nullptr; // the first piece, when it was read before
};

// equal_through passes failed reads here too; a negative count would wrap to a huge unsigned
// number.
void count_read(std::uint64_t* bytes_read, std::int64_t got) {
    if (bytes_read != nullptr && got > 0) {
        *bytes_read += static_cast<std::uint64_t>(got);
    }
}

// Reads the next piece; false on a read error, which has then been noticed.
bool read_piece(Side& side, std::size_t& got, ReadFailure& held) {
    std::string reason;
    // The last piece may have been the batch's bytes, so buffer is pointed back at own before each
    // read.
    side.buffer = side.own;
    std::int64_t n = 0;
    if (side.start != nullptr) {
        n = read_first_piece(*side.start, side.buffer, side.own, reason);
        side.start = nullptr;
    } else {
        n = read_file(*side.file, std::span(side.own, READ_SIZE), reason);
    }
    if (n < 0) {
        held.side = side.number;
        held.reason = std::move(reason);
        return false;
    }
    count_read(side.bytes_read, n);
    got = static_cast<std::size_t>(n);
    // Relies on a short piece meaning the end. A file of exactly READ_SIZE bytes is found to have
    // ended by a further read of 0 bytes.
    side.at_end = got < READ_SIZE;
    return true;
}

// Reads on until the side has pending text or its file has ended.
bool top_up(Side& side, ReadFailure& held) {
    // A loop, because a piece made up of CR and ^Z alone strips to nothing and says nothing about
    // what follows.
    while (side.fill == 0 && !side.at_end) {
        std::size_t got = 0;
        if (!read_piece(side, got, held)) {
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
Verdict compare_texts(Side& one, Side& two, ReadFailure& held) {
    for (;;) {
        if (!top_up(one, held) || !top_up(two, held)) {
            return VERDICT_UNREADABLE;
        }
        if (one.fill == 0 || two.fill == 0) {
            // Equal only if neither text goes on: what follows in the longer
            // file must strip to nothing, however long it is.
            return (one.fill == 0 && two.fill == 0) ? VERDICT_TEXT_SAME : VERDICT_DIFFERENT;
        }
        // With 5 and 3 bytes pending, 3 are compared; the first side keeps 2 and the second is
        // topped up. Line-end differences can thus shift the two sides against each other.
        std::size_t m = std::min(one.fill, two.fill);
        if (first_difference(one.buffer + one.offset, two.buffer + two.offset, m) != m) {
            return VERDICT_DIFFERENT;
        }
        one.offset += m;
        one.fill -= m;
        two.offset += m;
        two.fill -= m;
    }
}

Verdict compare_sides(Side& one, Side& two, ReadFailure& held) {
    for (;;) {
        std::size_t got1 = 0;
        std::size_t got2 = 0;
        if (!read_piece(one, got1, held) || !read_piece(two, got2, held)) {
            return VERDICT_UNREADABLE;
        }
        std::size_t common = std::min(got1, got2);
        std::size_t at = first_difference(one.buffer, two.buffer, common);
        if (got1 == got2 && at == common) {
            // Equal piece lengths mean that both sides have ended or neither has, so testing one
            // is enough.
            if (one.at_end) {
                return VERDICT_SAME;
            }
            continue;
        }
        // For "ab\r\ncd" and "ab\ncd", at is 2 and both remainders strip to the 3 bytes "\ncd", so
        // unequal lengths alone do not make files different.
        one.offset = at;
        one.fill = strip_text(one.buffer + at, got1 - at);
        two.offset = at;
        two.fill = strip_text(two.buffer + at, got2 - at);
        return compare_texts(one, two, held);
    }
}

} // namespace

std::int64_t read_first_piece(FileStart& start, unsigned char*& piece, unsigned char* buffer,
                              std::string& reason) {
    if (start.read_failed) {
        reason = start.read_reason;
        return -1;
    }
    // The file's position tells how many bytes the batch has read.
    const auto have = static_cast<std::size_t>(start.file.position);
    if (start.bytes != nullptr && (start.ended || have == READ_SIZE)) {
        piece = start.bytes;
        return static_cast<std::int64_t>(have);
    }
    // When nothing was read, start.bytes may be null, which memcpy must not be given.
    if (have > 0) {
        std::memcpy(buffer, start.bytes, have);
    }
    piece = buffer;
    // Fills the piece up to READ_SIZE, so that a shorter result still means the end of the file to
    // callers.
    std::int64_t more = read_file(start.file, std::span(buffer + have, READ_SIZE - have), reason);
    return more < 0 ? -1 : static_cast<std::int64_t>(have) + more;
}

// Works by whole pieces: with start 0 and a difference at READ_SIZE + 7, it returns READ_SIZE. A
// read failure just ends the equal stretch, and its reason is dropped.
std::int64_t equal_through(const FileHandle& file1, const FileHandle& file2, std::int64_t start,
                           std::int64_t end, ReadBuffers buffers, std::uint64_t* bytes_read) {
    std::string reason;
    for (std::int64_t at = start; at < end;) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(READ_SIZE)));
        std::int64_t got1 = read_file_at(file1, at, std::span(buffers.one, want), reason);
        std::int64_t got2 = read_file_at(file2, at, std::span(buffers.two, want), reason);
        count_read(bytes_read, got1);
        count_read(bytes_read, got2);
        bool whole = got1 == static_cast<std::int64_t>(want) && got2 == got1;
        if (!whole || std::memcmp(buffers.one, buffers.two, want) != 0) {
            return at;
        }
        at += static_cast<std::int64_t>(want);
    }
    return end;
}

Verdict compare_open_files(FileHandle& file1, FileHandle& file2, ReadFailure& failure,
                           ReadBuffers buffers, std::uint64_t* bytes_read) {
    Side one{1, &file1, buffers.one, buffers.one};
    Side two{2, &file2, buffers.two, buffers.two};
    one.bytes_read = bytes_read;
    two.bytes_read = bytes_read;
    return compare_sides(one, two, failure);
}

Verdict compare_started_files(FileStart& start1, FileStart& start2, ReadFailure& failure,
                              ReadBuffers buffers, std::uint64_t* bytes_read) {
    Side one{1, &start1.file, buffers.one, buffers.one};
    Side two{2, &start2.file, buffers.two, buffers.two};
    one.bytes_read = bytes_read;
    two.bytes_read = bytes_read;
    // read_piece uses this for the first piece, then reads on through the same file handle.
    one.start = &start1;
    two.start = &start2;
    return compare_sides(one, two, failure);
}

Verdict compare_files(const std::string& path1, const std::string& path2, HeldNotices& held) {
    FileHandle file1;
    FileHandle file2;
    HostError error;
    if (!open_file(path1, file1, error)) {
        hold_notice(held, path1, error.reason);
        return VERDICT_UNREADABLE;
    }
    if (!open_file(path2, file2, error)) {
        hold_notice(held, path2, error.reason);
        close_file(file1);
        return VERDICT_UNREADABLE;
    }
    std::unique_ptr<unsigned char[]> one(new unsigned char[READ_SIZE]);
    std::unique_ptr<unsigned char[]> two(new unsigned char[READ_SIZE]);
    ReadFailure failure;
    Verdict verdict = compare_open_files(file1, file2, failure, ReadBuffers{one.get(), two.get()});
    // side stays 0 unless a read failed, so other verdicts add no notice.
    if (failure.side != 0) {
        hold_notice(held, failure.side == 1 ? path1 : path2, failure.reason);
    }
    close_file(file1);
    close_file(file2);
    return verdict;
}
