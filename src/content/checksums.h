// A file's figures in the listing: its size and CRC-16, raw and as text.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "tree/notices.h"

struct FileChecksums {
    std::int64_t raw_size = 0;
    std::uint16_t raw_crc = 0;
    std::int64_t text_size = 0; // what is left once CR and ^Z bytes are removed
    std::uint16_t text_crc = 0;
};

// The figures of an open file, read from its position on in READ_SIZE pieces
// through buffer. False when a read fails, with reason set (the figures are
// then all 0). bytes_read, when given, grows by what is read.
bool file_checksums(FileHandle& file, unsigned char* buffer, FileChecksums& sums,
                    std::string& reason, std::uint64_t* bytes_read = nullptr);

// The same for a file opened and begun by a batch (see read_first_piece),
// from its start.
bool started_file_checksums(FileStart& start, unsigned char* buffer, FileChecksums& sums,
                            std::string& reason, std::uint64_t* bytes_read = nullptr);

// The figures of the stretch from start to end, read at offsets: several
// threads may sum pieces of one file at once. False on a read error, with
// reason set; a stretch that reads short is the file's end.
bool sum_stretch(const FileHandle& file, std::int64_t start, std::int64_t end,
                 unsigned char* buffer, FileChecksums& sums, std::string& reason,
                 std::uint64_t* bytes_read = nullptr);

// The figures of the concatenation of two stretches of a file.
void append_checksums(FileChecksums& sums, const FileChecksums& next);
