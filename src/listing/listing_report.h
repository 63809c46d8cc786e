// The listing of one tree with sizes and checksums: the steps of the walk
// over it, printed.
#pragma once

#include <string>

#include "engine/engine.h"

// Prints the name columns of an entry and, for a file, its figures.
void list_entry(RunState& run, const DirEntry& entry, const FileChecksums& sums);
// Lists the tree at path, whose "src:" line has been printed.
void list_tree(RunState& run, const std::string& path);
