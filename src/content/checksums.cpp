/*
 * Computes a file's size and CRC-16 in one pass, both raw and with CR and ^Z removed. Sequential
 * reads go through checksums_from and reads at offsets through sum_stretch; both feed their pieces
 * to add_block, which picks the kernels. Stretches summed apart are joined by append_checksums, in
 * file order. Pieces are stripped in place, so their bytes are not to be used again afterwards.
 */
#include "content/checksums.h"

#include "content/checksums_detail.h"
#include "content/compare_files.h"
#include "content/crc16.h"
#include "content/crc16_detail.h"
#include "content/strip_text_detail.h"

namespace {

void count_read(std::uint64_t* bytes_read, std::int64_t got) {
    if (bytes_read != nullptr && got > 0) {
        *bytes_read += static_cast<std::uint64_t>(got);
    }
}

void add_block(FileChecksums& sums, unsigned char* buffer, std::size_t count) {
    add_block_with(crc16_best_path(), strip_best_path(), sums, buffer, count);
}

} // namespace

void add_block_with(Crc16Path crc_path, StripPath strip_path, FileChecksums& sums,
                    unsigned char* buffer, std::size_t count) {
    // Up to its first CR or ^Z a file's text is its raw bytes: while nothing has been
    // dropped, one CRC serves both, and a block with nothing to drop is not stripped.
    const std::size_t clean = first_dropped_with(strip_path, buffer, count);
    std::uint16_t text_crc = sums.text_crc;
    std::size_t text_summed = 0; // the block's leading text bytes already in text_crc
    // Text can only be shorter than raw, so equal sizes mean that nothing has been dropped yet.
    if (sums.text_size == sums.raw_size) {
        // For "ab\rc", clean is 2: the CRC over "ab" serves both, and the raw one goes on over
        // "\rc". Stripping then keeps 1 byte, and the text CRC adds 2 + 1 - 2 = 1 byte, the "c".
        text_crc = crc16_update_with(crc_path, clean, buffer, sums.raw_crc);
        sums.raw_crc = crc16_update_with(crc_path, count - clean, buffer + clean, text_crc);
        text_summed = clean;
    } else {
        sums.raw_crc = crc16_update_with(crc_path, count, buffer, sums.raw_crc);
    }
    // Must follow the raw CRC updates, because stripping overwrites the bytes they read.
    const std::size_t kept =
        clean == count ? 0 : strip_text_with(strip_path, buffer + clean, count - clean);
    sums.text_crc =
        crc16_update_with(crc_path, clean + kept - text_summed, buffer + text_summed, text_crc);
    sums.raw_size += static_cast<std::int64_t>(count);
    sums.text_size += static_cast<std::int64_t>(clean + kept);
}

// next must directly follow sums in the file, as its sizes say how far to shift the earlier CRCs.
// An empty next changes nothing.
void append_checksums(FileChecksums& sums, const FileChecksums& next) {
    sums.raw_crc =
        crc16_combine(sums.raw_crc, next.raw_crc, static_cast<std::uint64_t>(next.raw_size));
    sums.raw_size += next.raw_size;
    sums.text_crc =
        crc16_combine(sums.text_crc, next.text_crc, static_cast<std::uint64_t>(next.text_size));
    sums.text_size += next.text_size;
}

// Adds to sums without clearing it, so the caller supplies a fresh one for a separate stretch.
// After a failed read, sums still holds the pieces before it.
bool sum_stretch(const FileHandle& file, std::int64_t start, std::int64_t end,
                 unsigned char* buffer, FileChecksums& sums, std::string& reason,
                 std::uint64_t* bytes_read) {
    for (std::int64_t at = start; at < end;) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(READ_SIZE)));
        std::int64_t got = read_file_at(file, at, std::span(buffer, want), reason);
        if (got < 0) {
            return false;
        }
        count_read(bytes_read, got);
        add_block(sums, buffer, static_cast<std::size_t>(got));
        if (got < static_cast<std::int64_t>(want)) {
            return true; // the file has shrunk: it ends here
        }
        at += got;
    }
    return true;
}

namespace {

bool checksums_from(FileHandle& file, FileStart* start, unsigned char* buffer, FileChecksums& sums,
                    std::string& reason, std::uint64_t* bytes_read) {
    sums = FileChecksums{};
    for (;;) {
        unsigned char* piece = buffer;
        std::int64_t got = start != nullptr ? read_first_piece(*start, piece, buffer, reason)
                                            : read_file(file, std::span(buffer, READ_SIZE), reason);
        // The batch's piece is used once; later rounds read on from the file.
        start = nullptr;
        if (got < 0) {
            sums = FileChecksums{};
            return false;
        }
        count_read(bytes_read, got);
        add_block(sums, piece, static_cast<std::size_t>(got));
        // A short piece marks the end. A file of exactly READ_SIZE bytes takes a second read,
        // which returns 0 and adds nothing.
        if (got < static_cast<std::int64_t>(READ_SIZE)) {
            return true;
        }
    }
}

} // namespace

bool file_checksums(FileHandle& file, unsigned char* buffer, FileChecksums& sums,
                    std::string& reason, std::uint64_t* bytes_read) {
    return checksums_from(file, nullptr, buffer, sums, reason, bytes_read);
}

bool started_file_checksums(FileStart& start, unsigned char* buffer, FileChecksums& sums,
                            std::string& reason, std::uint64_t* bytes_read) {
    return checksums_from(start.file, &start, buffer, sums, reason, bytes_read);
}
