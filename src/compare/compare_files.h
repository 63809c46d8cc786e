#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fs/host.h"
#include "fs/run_state.h"
#include "fs/work_pool.h"

enum Verdict {
    VERDICT_SAME = 0,      // identical byte for byte
    VERDICT_TEXT_SAME = 1, // identical once CR and ^Z bytes are removed
    VERDICT_DIFFERENT = 2,
    VERDICT_UNREADABLE = 3, // a file could not be opened or read; a notice says which
};

// Where a comparison may spread the raw reading of one large pair: on up to
// helpers workers of pool (none when pool is null).
struct PieceWork {
    WorkPool* pool = nullptr;
    unsigned helpers = 0;
    std::int64_t min_size = std::int64_t{16} << 20; // smaller files are read in one pass
    std::int64_t piece_size = std::int64_t{4} << 20;
    std::atomic<std::uint64_t>* bytes_read = nullptr; // counts what is read, when given
};

// Compares two files that are open; path1 and path2 name them in notices,
// which are held in held. The files stay open.
Verdict compare_open_files(FileHandle& file1, const std::string& path1, FileHandle& file2,
                           const std::string& path2, HeldNotices& held, PieceWork work = {});

// Opens, compares and closes. bytes, when given, receives the two sizes added up.
Verdict compare_files(const std::string& path1, const std::string& path2, HeldNotices& held,
                      PieceWork work = {});
Verdict compare_files_at(const DirHandle& dir1, const std::string& name1, const std::string& path1,
                         const DirHandle& dir2, const std::string& name2, const std::string& path2,
                         HeldNotices& held, PieceWork work = {}, std::uint64_t* bytes = nullptr);
