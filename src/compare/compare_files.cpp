#include "compare/compare_files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "compare/strip_text.h"

namespace {

// Each read fills many comparison blocks at once: one system call per
// READ_SIZE bytes, each file still read once, sequentially, in bounded memory.
constexpr std::size_t READ_SIZE = 16 * BLOCK_SIZE;

struct Side {
    const std::string* path;
    FileHandle* file;
    unsigned char* buffer;
    std::size_t offset = 0; // start of the pending text
    std::size_t fill = 0;   // pending text: stripped, not yet matched
    bool at_end = false;
    std::atomic<std::uint64_t>* bytes_read = nullptr;
};

void count_read(std::atomic<std::uint64_t>* bytes_read, std::int64_t got) {
    if (bytes_read != nullptr && got > 0) {
        bytes_read->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
}

// Reads the next piece; false on a read error, which has then been noticed.
bool read_piece(Side& side, std::size_t& got, HeldNotices& held) {
    std::string reason;
    std::int64_t n = read_file(*side.file, std::span(side.buffer, READ_SIZE), reason);
    if (n < 0) {
        hold_notice(held, *side.path, reason);
        return false;
    }
    count_read(side.bytes_read, n);
    got = static_cast<std::size_t>(n);
    side.at_end = got < READ_SIZE;
    return true;
}

// Reads on until the side has pending text or its file has ended.
bool top_up(Side& side, HeldNotices& held) {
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
Verdict compare_texts(Side& one, Side& two, HeldNotices& held) {
    for (;;) {
        if (!top_up(one, held) || !top_up(two, held)) {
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

Verdict compare_sides(Side& one, Side& two, HeldNotices& held) {
    for (;;) {
        std::size_t got1 = 0;
        std::size_t got2 = 0;
        if (!read_piece(one, got1, held) || !read_piece(two, got2, held)) {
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
        return compare_texts(one, two, held);
    }
}

// How far from the start the two files are certainly equal byte for byte, read
// in pieces on several threads. It stops short of the first difference, the
// first read error and the first short read, so that the sequential comparison
// going on from there meets each of them just as it would have from the start.
std::int64_t equal_prefix(const FileHandle& file1, const FileHandle& file2, PieceWork work) {
    const std::int64_t common = std::min(file1.size, file2.size);
    const std::int64_t piece_size = work.piece_size;
    const std::size_t count = static_cast<std::size_t>((common + piece_size - 1) / piece_size);
    std::atomic<std::int64_t> stop{common};
    run_pieces(work.pool, count, work.helpers, [&](std::size_t k) {
        const std::int64_t start = static_cast<std::int64_t>(k) * piece_size;
        const std::int64_t end = std::min(start + piece_size, common);
        if (start >= stop.load()) {
            return; // an earlier piece already ends the equal part
        }
        std::unique_ptr<unsigned char[]> one(new unsigned char[READ_SIZE]);
        std::unique_ptr<unsigned char[]> two(new unsigned char[READ_SIZE]);
        std::string reason;
        for (std::int64_t at = start; at < end && at < stop.load();) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(end - at, static_cast<std::int64_t>(READ_SIZE)));
            std::int64_t got1 = read_file_at(file1, at, std::span(one.get(), want), reason);
            std::int64_t got2 = read_file_at(file2, at, std::span(two.get(), want), reason);
            count_read(work.bytes_read, got1);
            count_read(work.bytes_read, got2);
            bool whole = got1 == static_cast<std::int64_t>(want) && got2 == got1;
            if (!whole || std::memcmp(one.get(), two.get(), want) != 0) {
                std::int64_t old = stop.load();
                while (at < old && !stop.compare_exchange_weak(old, at)) {
                }
                return;
            }
            at += static_cast<std::int64_t>(want);
        }
    });
    return stop.load();
}

} // namespace

Verdict compare_open_files(FileHandle& file1, const std::string& path1, FileHandle& file2,
                           const std::string& path2, HeldNotices& held, PieceWork work) {
    std::unique_ptr<unsigned char[]> buffer1(new unsigned char[READ_SIZE]);
    std::unique_ptr<unsigned char[]> buffer2(new unsigned char[READ_SIZE]);
    if (work.pool != nullptr && work.helpers > 0 && file1.size >= work.min_size &&
        file2.size >= work.min_size) {
        std::int64_t equal = equal_prefix(file1, file2, work);
        if (equal == file1.size && equal == file2.size) {
            return VERDICT_SAME;
        }
        file1.position = equal;
        file2.position = equal;
    }
    Side one{&path1, &file1, buffer1.get()};
    Side two{&path2, &file2, buffer2.get()};
    one.bytes_read = work.bytes_read;
    two.bytes_read = work.bytes_read;
    return compare_sides(one, two, held);
}

namespace {

// Opens the first file, then the second, compares and closes them. A file that
// cannot be opened gets its notice; the second is not tried after the first.
template <typename Open1, typename Open2>
Verdict open_and_compare(Open1 open1, const std::string& path1, Open2 open2,
                         const std::string& path2, HeldNotices& held, PieceWork work,
                         std::uint64_t* bytes = nullptr) {
    FileHandle file1;
    FileHandle file2;
    std::string reason;
    if (!open1(file1, reason)) {
        hold_notice(held, path1, reason);
        return VERDICT_UNREADABLE;
    }
    if (!open2(file2, reason)) {
        hold_notice(held, path2, reason);
        close_file(file1);
        return VERDICT_UNREADABLE;
    }
    if (bytes != nullptr) {
        *bytes = static_cast<std::uint64_t>(file1.size + file2.size);
    }
    Verdict verdict = compare_open_files(file1, path1, file2, path2, held, work);
    close_file(file1);
    close_file(file2);
    return verdict;
}

} // namespace

Verdict compare_files(const std::string& path1, const std::string& path2, HeldNotices& held,
                      PieceWork work) {
    return open_and_compare(
        [&](FileHandle& file, std::string& reason) { return open_file(path1, file, reason); },
        path1,
        [&](FileHandle& file, std::string& reason) { return open_file(path2, file, reason); },
        path2, held, work);
}

Verdict compare_files_at(const DirHandle& dir1, const std::string& name1, const std::string& path1,
                         const DirHandle& dir2, const std::string& name2, const std::string& path2,
                         HeldNotices& held, PieceWork work, std::uint64_t* bytes) {
    return open_and_compare(
        [&](FileHandle& file, std::string& reason) {
            return open_file_at(dir1, name1, file, reason);
        },
        path1,
        [&](FileHandle& file, std::string& reason) {
            return open_file_at(dir2, name2, file, reason);
        },
        path2, held, work, bytes);
}
