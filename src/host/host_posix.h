// What the POSIX host's two files share: host_posix.cpp with the plain calls,
// and the batches beside it (host_posix_batches.cpp with io_uring, or
// host_no_batches.cpp without).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <string>

#include "host/host.h"

namespace host_posix {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// O_NONBLOCK so that a FIFO that slipped in after the listing does not block
// the open.
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// More than a file of size 0 that has an end holds: /proc's largest hold
// megabytes. A share that gives size 0 for a larger file gets a notice.
constexpr std::int64_t SIZE_ZERO_ENDLESS = std::int64_t{4} << 30;

std::string error_text(int error);
void set_error(HostError& error, int number);

inline int fd_of(const DirHandle& dir) {
    return static_cast<int>(dir.handle);
}

// Takes over fd (closing it on failure) where it is open on a regular file;
// fd below 0 is a failed open, with errno set.
bool open_regular(int fd, FileHandle& file, HostError& error);

// The one rule of every read of a file, the plain calls' and the batches'
// alike: a read that gives fewer bytes than asked is no end, and is followed
// by another, until one gives nothing or the size at the open is reached
// (which saves the read that would only tell the end, and takes a growing
// file as it was). A size of 0 says nothing: /proc and some network file
// systems give content behind it, a page or less at a time. So a file of
// size bytes, read up to at, has ended where the last read gave nothing
// (last 0) or at reached a size above 0:
inline bool read_ended(std::int64_t size, std::int64_t at, std::int64_t last) {
    return last == 0 || (size > 0 && at >= size);
}

// Reads into buffer at offset, or at the file's position when offset is -1
// (/proc files, whose offsets may cost a walk from their start); the first
// got bytes of buffer are there already, from a read that gave them. Returns
// the bytes in buffer, or -1 with reason set.
//
// A file of size 0 that goes on past endless bytes is taken for one whose
// reads never end (/proc/PID/pagemap gives hundreds of GiB): its read fails
// there, with a reason that says so.
std::int64_t read_on(const FileHandle& file, std::int64_t offset, std::span<unsigned char> buffer,
                     std::size_t got, std::string& reason,
                     std::int64_t endless = SIZE_ZERO_ENDLESS);

} // namespace host_posix
