// A file's figures in the listing: its size and CRC-16, raw and as text.
#pragma once

#include <cstdint>
#include <string>

#include "compare/compare_files.h"
#include "fs/host.h"
#include "fs/run_state.h"

struct FileChecksums {
    std::int64_t raw_size = 0;
    std::uint16_t raw_crc = 0;
    std::int64_t text_size = 0; // what is left once CR and ^Z bytes are removed
    std::uint16_t text_crc = 0;
};

// The figures of an open file, read from its start. All four are 0 when a
// read fails; a notice, held in held, names path. A large file is summed in
// pieces on the workers of work, and the pieces' figures combined exactly.
FileChecksums file_checksums(FileHandle& file, const std::string& path, HeldNotices& held,
                             PieceWork work = {});
