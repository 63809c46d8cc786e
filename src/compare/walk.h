// The side-by-side walk over two trees and its report.
#pragma once

#include <string>

#include "fs/run_state.h"

void print_indent(RunState& run, long level);
void print_pending_headers(RunState& run, long level);

// Compares the two top directories, path1 and path2, and prints the report.
void compare_pair(RunState& run, const std::string& path1, const std::string& path2);
