// Stands in for src/host/ring_calls.cpp: this file defines the same routines,
// so the linker takes them from here and never pulls that file out of the
// host's library. Each refuses, or shortens an answer, as ring_faults() says,
// and otherwise makes the call as liburing does.
#include "ring_stand_in.h"

#include <cerrno>

#include "host/ring_calls.h"

namespace {

// A ring asked this often, in one test, is spinning: the stand-in then
// refuses for good, so that the test fails rather than hangs.
constexpr unsigned SPIN = 100000;

bool refuse(int& answer) {
    RingFaults& faults = ring_faults();
    const unsigned call = ++faults.calls;
    if (call >= SPIN) {
        answer = -EPERM;
        return true;
    }
    if (call >= faults.refuse_from && faults.refused < faults.refuse_times) {
        ++faults.refused;
        answer = faults.answer;
        return true;
    }
    return false;
}

void shorten(io_uring_cqe* cqe) {
    RingFaults& faults = ring_faults();
    const RequestKind kind = request_kind(io_uring_cqe_get_data64(cqe));
    const bool cut = (kind == REQUEST_WHOLE_READ && faults.shorten_whole_reads) ||
                     (kind == REQUEST_READ && faults.shorten_reads);
    if (cut && cqe->res > 1) {
        cqe->res /= 2;
    }
}

} // namespace

RingFaults& ring_faults() {
    static RingFaults faults;
    return faults;
}

void reset_ring_faults() {
    RingFaults& faults = ring_faults();
    faults.calls = 0;
    faults.refuse_from = UINT_MAX;
    faults.refuse_times = UINT_MAX;
    faults.answer = 0;
    faults.refused = 0;
    faults.shorten_whole_reads = false;
    faults.shorten_reads = false;
}

int ring_submit_and_wait(io_uring& ring, unsigned wait) {
    int answer = 0;
    return refuse(answer) ? answer : io_uring_submit_and_wait(&ring, wait);
}

int ring_wait_cqe(io_uring& ring, io_uring_cqe*& cqe) {
    int answer = 0;
    if (refuse(answer)) {
        return answer;
    }
    int result = io_uring_wait_cqe(&ring, &cqe);
    if (result == 0) {
        shorten(cqe);
    }
    return result;
}

int ring_peek_cqe(io_uring& ring, io_uring_cqe*& cqe) {
    int result = io_uring_peek_cqe(&ring, &cqe);
    if (result == 0) {
        shorten(cqe);
    }
    return result;
}
