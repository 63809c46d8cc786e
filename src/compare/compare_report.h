// The comparison report: the steps of the walk over two trees, printed.
#pragma once

#include <string>

#include "engine/engine.h"

// Compares the two top directories, path1 and path2, and prints the report.
void compare_trees(RunState& run, const std::string& path1, const std::string& path2);
