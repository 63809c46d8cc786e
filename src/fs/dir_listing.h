// Directory entries and sorted directory listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
