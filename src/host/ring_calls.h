// The calls through which the kernel takes a ring's requests and gives back
// their answers: the one place where a ring can refuse, or answer short.
// ring_calls.cpp makes them as liburing does; a test stands in for that
// file at link time (tests/host/ring_stand_in.cpp) to make them refuse with
// every answer and to shorten reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <liburing.h>

// io_uring_submit_and_wait, io_uring_wait_cqe and io_uring_peek_cqe.
int ring_submit_and_wait(io_uring& ring, unsigned wait);
int ring_wait_cqe(io_uring& ring, io_uring_cqe*& cqe);
int ring_peek_cqe(io_uring& ring, io_uring_cqe*& cqe);

// A request's tag (its user data): the file's place in its part, and which
// request it is.
enum RequestKind : std::uint64_t {
    REQUEST_OPEN,
    REQUEST_READ,
    REQUEST_WHOLE_OPEN,
    REQUEST_WHOLE_GATE,
    REQUEST_WHOLE_READ,
    REQUEST_WHOLE_CLOSE,
};
constexpr unsigned KIND_BITS = 3;

inline std::uint64_t request_tag(std::size_t k, RequestKind kind) {
    return std::uint64_t{k} << KIND_BITS | kind;
}

inline RequestKind request_kind(std::uint64_t tag) {
    return static_cast<RequestKind>(tag & ((1U << KIND_BITS) - 1));
}
