// The ring's calls as liburing makes them.
#include "host/ring_calls.h"

int ring_submit_and_wait(io_uring& ring, unsigned wait) {
    return io_uring_submit_and_wait(&ring, wait);
}

int ring_wait_cqe(io_uring& ring, io_uring_cqe*& cqe) {
    return io_uring_wait_cqe(&ring, &cqe);
}

int ring_peek_cqe(io_uring& ring, io_uring_cqe*& cqe) {
    return io_uring_peek_cqe(&ring, &cqe);
}
