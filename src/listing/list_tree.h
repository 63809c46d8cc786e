// The listing of one tree with sizes and checksums.
#pragma once

#include <cstdint>
#include <string>

#include "fs/dir_listing.h"
#include "fs/host.h"

struct FileChecksums {
    std::int64_t raw_size = 0;
    std::uint16_t raw_crc = 0;
    std::int64_t text_size = 0;
    std::uint16_t text_crc = 0;
};

// All four figures are 0 for a file that cannot be read; a notice names it.
FileChecksums file_checksums(const std::string& path);
void list_entry(const DirEntry& entry, const std::string& path);
// status, when given, is the host's status of path, taken just before.
void list_tree(const DirEntry& entry, const std::string& path, long depth,
               const FileStatus* status = nullptr);
