// The side-by-side walk over two trees and its report.
#pragma once

#include <string>

#include "fs/dir_listing.h"
#include "fs/host.h"

void print_indent(long level);
void print_pending_headers(long level);
// status1 and status2, when given, are the host's statuses of the two
// directories, taken just before.
void compare_trees(const DirEntry& dir_entry, const std::string& path1, const std::string& path2,
                   long level, const FileStatus* status1 = nullptr,
                   const FileStatus* status2 = nullptr);
void compare_pair(const DirEntry& entry1, const DirEntry& entry2, const std::string& full1,
                  const std::string& full2, long level);
void report_file_pair(const DirEntry& entry1, const DirEntry& entry2, const std::string& full1,
                      const std::string& full2, long level);
