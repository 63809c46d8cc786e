// The side-by-side walk over two trees and its report.
#pragma once

#include <string>

#include "fs/dir_listing.h"

void print_indent(long level);
void print_pending_headers(long level);
void compare_trees(const DirEntry& dir_entry, const std::string& path1, const std::string& path2,
                   long level);
void compare_pair(const DirEntry& entry1, const DirEntry& entry2, const std::string& full1,
                  const std::string& full2, long level);
void report_file_pair(const DirEntry& entry1, const DirEntry& entry2, const std::string& full1,
                      const std::string& full2, long level);
