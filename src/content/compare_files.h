// The verdict on a pair of files: identical, identical as text once CR and ^Z
// bytes are removed, or different; each file read once, sequentially, in
// bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "content/strip_text.h"
#include "host/host.h"
#include "tree/notices.h"

enum Verdict {
    VERDICT_SAME = 0,      // identical byte for byte
    VERDICT_TEXT_SAME = 1, // identical once CR and ^Z bytes are removed
    VERDICT_DIFFERENT = 2,
    VERDICT_UNREADABLE = 3, // a file could not be opened or read; a notice says which
};

// Each read fills many comparison blocks at once: one system call per
// READ_SIZE bytes. A build may choose its own (VEMRO_READ_BLOCKS): on DOS,
// where one call moves at most 32 KiB and memory is scarce, 4 blocks.
#ifndef VEMRO_READ_BLOCKS
#define VEMRO_READ_BLOCKS 16
#endif
constexpr std::size_t READ_SIZE = VEMRO_READ_BLOCKS * BLOCK_SIZE;

// Two buffers of READ_SIZE bytes, owned by the caller so that one pair can be
// reused for every comparison a thread makes.
struct ReadBuffers {
    unsigned char* one = nullptr;
    unsigned char* two = nullptr;
};

// Which file could not be read (1 or 2; 0: none), and why.
struct ReadFailure {
    int side = 0;
    std::string reason;
};

// Compares two open files from their read positions on. A read error gives
// VERDICT_UNREADABLE, with failure saying which file and why. The files stay
// open. bytes_read, when given, grows by what is read.
Verdict compare_open_files(FileHandle& file1, FileHandle& file2, ReadFailure& failure,
                           ReadBuffers buffers, std::uint64_t* bytes_read = nullptr);

// The first piece of a file opened and begun by a batch (open_file_starts
// with a first of READ_SIZE), as read_file would give it into a buffer of
// READ_SIZE: where the batch read all of it, piece points at those bytes;
// otherwise at buffer, which holds them and what was read on. -1 on a read
// error, with reason set.
std::int64_t read_first_piece(FileStart& start, unsigned char*& piece, unsigned char* buffer,
                              std::string& reason);

// Compares two files opened and begun by a batch, as compare_open_files
// would from their starts.
Verdict compare_started_files(FileStart& start1, FileStart& start2, ReadFailure& failure,
                              ReadBuffers buffers, std::uint64_t* bytes_read = nullptr);

// How far from start towards end the two files are certainly equal byte for
// byte, read at offsets without moving their positions: end, or the start of
// the first stretch that differs, fails to read or reads short. Pieces of one
// pair may be checked this way on several threads at once.
std::int64_t equal_through(const FileHandle& file1, const FileHandle& file2, std::int64_t start,
                           std::int64_t end, ReadBuffers buffers, std::uint64_t* bytes_read);

// Opens both paths, compares and closes them. A file that cannot be opened
// gets its notice; the second is not tried after the first.
Verdict compare_files(const std::string& path1, const std::string& path2, HeldNotices& held);
