// What the POSIX host's two files share: host_posix.cpp with the plain calls,
// and the batches beside it (host_posix_batches.cpp with io_uring, or
// host_no_batches.cpp without).
#pragma once

#include <fcntl.h>
#include <string>

#include "host/host.h"

namespace host_posix {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// O_NONBLOCK so that a FIFO that slipped in after the listing does not block
// the open.
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string error_text(int error);
void set_error(HostError& error, int number);

inline int fd_of(const DirHandle& dir) {
    return static_cast<int>(dir.handle);
}

// Takes over fd (closing it on failure) where it is open on a regular file;
// fd below 0 is a failed open, with errno set.
bool open_regular(int fd, FileHandle& file, HostError& error);

} // namespace host_posix
