// Directory entries and sorted directory listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/host.h"

constexpr std::uint8_t ATTR_DIR = 0x10;

struct DirEntry {
    std::int64_t size = 0;
    std::uint8_t attrib = 0;
    std::string name;
    std::string problem; // why the entry cannot be read as a file; empty when it can
};

struct Listing {
    std::size_t count = 0;
    std::vector<DirEntry> items; // in entry_order
};

// Files before directories, each by name compared byte by byte.
int entry_order(const DirEntry& a, const DirEntry& b);

// Reads and sorts the entries of dir. A directory that cannot be read gives an
// empty listing and a notice; an empty directory gives none. Without
// with_sizes, the sizes of plain files are left 0 where the host would need
// more work to tell them.
Listing read_listing(const std::string& dir, bool with_sizes);
void release_listing(Listing& listing);

// read_listing for a walk that keeps the directories it has open in
// open_dirs: a directory already open further up (reached again through a
// link) gets a notice and an empty listing instead, so a link loop ends.
// pushed says whether leave_directory must take the directory off again.
// status, when given, is the host's status of dir, taken just before.
Listing enter_directory(const std::string& dir, std::vector<FileId>& open_dirs, bool with_sizes,
                        bool& pushed, const FileStatus* status = nullptr);
void leave_directory(std::vector<FileId>& open_dirs, bool pushed);
