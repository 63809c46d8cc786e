/*
 * Computes a file's raw and text sizes and CRC-16s while reading it once, either front to back or
 * split into pieces on a worker pool. Both routes feed their blocks through add_block. Pieces are
 * summed independently, each starting from zero figures, and append then joins them in file order,
 * so the split leaves the result unchanged. A failed read holds one notice and gives all-zero
 * figures.
 */
#include "listing/checksums.h"

#include <memory>
#include <vector>

#include "compare/strip_text.h"
#include "listing/crc16.h"

namespace {

// One system call for many blocks; the checksums do not depend on the split.
constexpr std::size_t READ_SIZE = 16 * BLOCK_SIZE;

// Workers may add to the same counter at once. Relaxed order is enough because no other data is
// published through it.
void count_read(std::atomic<std::uint64_t>* bytes_read, std::int64_t got) {
    if (bytes_read != nullptr && got > 0) {
        bytes_read->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
}

// The raw CRC has to come first: strip_text edits the buffer in place, leaving the kept bytes at
// its front. A count of 0 changes nothing.
void add_block(FileChecksums& sums, unsigned char* buffer, std::size_t count) {
    sums.raw_size += static_cast<std::int64_t>(count);
    sums.raw_crc = crc16_update(count, buffer, sums.raw_crc);
    std::size_t kept = strip_text(buffer, count);
    sums.text_size += static_cast<std::int64_t>(kept);
    sums.text_crc = crc16_update(kept, buffer, sums.text_crc);
}

// The figures of the concatenation of two stretches of a file.
void append(FileChecksums& sums, const FileChecksums& next) {
    // The CRC so far is carried over the length of the next stretch, so the order matters:
    // stretches must be appended as they lie in the file.
    sums.raw_crc =
        crc16_combine(sums.raw_crc, next.raw_crc, static_cast<std::uint64_t>(next.raw_size));
    sums.raw_size += next.raw_size;
    sums.text_crc =
        crc16_combine(sums.text_crc, next.text_crc, static_cast<std::uint64_t>(next.text_size));
    sums.text_size += next.text_size;
}

struct PieceSums {
    FileChecksums sums;
    bool failed = false;
    std::string reason;
};

FileChecksums sum_in_pieces(const FileHandle& file, const std::string& path, HeldNotices& held,
                            PieceWork work) {
    const std::int64_t piece_size = work.piece_size;
    // Rounded up, so a remainder gets its own piece: 10 bytes in pieces of 4 give 3, the last
    // holding 2.
    const std::size_t count = static_cast<std::size_t>((file.size + piece_size - 1) / piece_size);
    std::vector<PieceSums> pieces(count);
    run_pieces(work.pool, count, work.helpers, [&](std::size_t k) {
        const std::int64_t start = static_cast<std::int64_t>(k) * piece_size;
        const std::int64_t end = std::min(start + piece_size, file.size);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[READ_SIZE]);
        PieceSums& piece = pieces[k];
        for (std::int64_t at = start; at < end;) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(end - at, static_cast<std::int64_t>(READ_SIZE)));
            // Each read names its own offset, so the pieces share one handle without sharing a
            // read position.
            std::int64_t got = read_file_at(file, at, std::span(buffer.get(), want), piece.reason);
            if (got < 0) {
                piece.failed = true;
                return;
            }
            count_read(work.bytes_read, got);
            add_block(piece.sums, buffer.get(), static_cast<std::size_t>(got));
            if (got < static_cast<std::int64_t>(want)) {
                return; // the file has shrunk: it ends here
            }
            at += got;
        }
    });
    // In file order, as one sequential pass meets them: a read error is the
    // file's, and a short piece is the file's end.
    FileChecksums sums;
    for (std::size_t k = 0; k < count; ++k) {
        if (pieces[k].failed) {
            hold_notice(held, path, pieces[k].reason);
            return FileChecksums{};
        }
        append(sums, pieces[k].sums);
        std::int64_t expected =
            std::min(piece_size, file.size - static_cast<std::int64_t>(k) * piece_size);
        // Pieces after a short one are ignored, along with any read errors they met.
        if (pieces[k].sums.raw_size < expected) {
            break;
        }
    }
    return sums;
}

} // namespace

FileChecksums file_checksums(FileHandle& file, const std::string& path, HeldNotices& held,
                             PieceWork work) {
    if (work.pool != nullptr && work.helpers > 0 && file.size >= work.min_size) {
        return sum_in_pieces(file, path, held, work);
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[READ_SIZE]);
    FileChecksums sums;
    std::string reason;
    for (;;) {
        std::int64_t got = read_file(file, std::span(buffer.get(), READ_SIZE), reason);
        if (got < 0) {
            hold_notice(held, path, reason);
            return FileChecksums{};
        }
        count_read(work.bytes_read, got);
        add_block(sums, buffer.get(), static_cast<std::size_t>(got));
        // A file whose size is an exact multiple of READ_SIZE takes one more read, which returns 0
        // and adds nothing.
        if (got < static_cast<std::int64_t>(READ_SIZE)) {
            return sums;
        }
    }
}
