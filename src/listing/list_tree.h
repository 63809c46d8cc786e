// The listing of one tree with sizes and checksums.
#pragma once

#include <cstdint>
#include <string>

#include "fs/dir_listing.h"
#include "fs/host.h"
#include "fs/run_state.h"
#include "listing/checksums.h"

// Prints the name columns of an entry and, for a file, its figures.
void list_entry(RunState& run, const DirEntry& entry, const FileChecksums& sums);
// Lists the tree at path, whose "src:" line has been printed.
void list_tree(RunState& run, const std::string& path);
