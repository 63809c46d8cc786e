// The POSIX host's batches through io_uring (liburing), where the build has
// it; host_no_batches.cpp declines them where it has not.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "host/host.h"
#include "host/host_posix.h"
#include "host/ring_calls.h"

using namespace host_posix;

// A file of a batch is read one of two ways; whatever the ring fails at, a
// plain call does again, so that every error is the one the plain calls give.
// - Opened: the ring opens it into the process's table, a plain fstat checks
//   that it is a regular file (io_uring gives no status of an open file) and
//   takes its size, and its first read follows in the ring (plainly for a
//   file of size 0, which the ring may read as empty).
// - Whole: a file that fits in its first read (and has a size), where the
//   ring has a table of descriptors of its own, is opened there, read and
//   closed in one chain, after a plain status by name (io_uring hands its own
//   to a worker). It
//   never takes a descriptor of the process, whose one table every thread's
//   opens and closes wait on. Any other outcome than a read that ends where
//   the status said goes the first way, from the start. Where the statuses
//   come slowly (a cold disk, a network share), the next parts go the first
//   way, whose opens wait in the ring all at once.
struct FileBatchState {
    bool usable = false;    // the ring is set up and in use; else batches are declined
    bool ring_open = false; // set up, and not yet closed
    bool direct = false;    // files may be tried whole through the ring's own table
    // Parts of batches still to go the plain way after statuses came slowly.
    unsigned plain_parts = 0;
    io_uring ring{};
    std::span<unsigned char> space; // mapped for the batches' starts
    // A ring given up with reads in flight may still write into space: it
    // stays mapped, and unused, for as long as the process runs.
    bool space_lost = false;
};

namespace {

constexpr std::size_t PAGE = 4096;

// What a batch reads of a file of the given size.
std::size_t start_want(std::int64_t size, std::size_t first) {
    if (size <= 0) {
        return std::min(first, PAGE); // its end is found by reading
    }
    return static_cast<std::uint64_t>(size) < first ? static_cast<std::size_t>(size) : first;
}

// How much of a batch's space a read of want bytes takes: whole pages, so
// that every buffer starts on a page, where the kernel copies fastest.
std::size_t start_space(std::size_t want) {
    return (want + PAGE - 1) / PAGE * PAGE;
}

// Where a file's first read of want bytes left its bytes, and whether the
// file has ended there; its position is the count read.
void note_start(FileStart& start, unsigned char* bytes, std::size_t want) {
    const auto count = static_cast<std::uint64_t>(start.file.position);
    start.bytes = bytes;
    start.ended = count < want ||
                  (start.file.size > 0 && count == static_cast<std::uint64_t>(start.file.size));
}

// The rest of a batch one file after another, where the ring fails.
void open_file_starts_one_by_one(std::span<FileStart> files, std::span<unsigned char> space,
                                 std::size_t first) {
    std::size_t used = 0;
    for (FileStart& start : files) {
        start.opened = open_file_at(*start.dir, start.name, start.file, start.error);
        if (!start.opened) {
            continue;
        }
        const std::size_t want = start_want(start.file.size, first);
        if (space.size() - used < start_space(want)) {
            continue; // read from the start by whoever compares it
        }
        unsigned char* bytes = space.data() + used;
        used += start_space(want);
        if (read_file(start.file, std::span(bytes, want), start.read_reason) < 0) {
            start.read_failed = true;
            continue;
        }
        note_start(start, bytes, want);
    }
}

// Files in the ring at once; a larger batch goes through in parts. A file
// tried whole takes three requests, and the slot of its index in the ring's
// table of descriptors.
constexpr unsigned RING_FILES = 64;
constexpr unsigned RING_ENTRIES = 4 * RING_FILES;
// A status by name that takes longer than this on average came from the
// disk or the network, not from the cache; that many parts then go the
// plain way before the ring's own table is tried again.
constexpr auto SLOW_STATUS = std::chrono::microseconds(20);
constexpr unsigned PLAIN_PARTS = 16;
// The kernel's helper threads a ring may start, of each kind: where opens
// and reads block (a slow share), each ring would start dozens, with a ring
// for every thread of the walk.
constexpr unsigned RING_HELPERS = 2;
// A transient answer of the ring (EINTR, EAGAIN, EBUSY) is met by a pause
// and another try, this many times; then the ring is given up.
constexpr unsigned RING_TRIES = 8;
constexpr long RING_PAUSE_NS = 1'000'000;

bool start_ring(FileBatchState& state) {
    io_uring& ring = state.ring;
    io_uring_params params{};
    // One thread submits and takes the completions in its own calls, so the
    // kernel need not interrupt it for them.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init_params(RING_ENTRIES, &ring, &params) < 0 &&
        io_uring_queue_init(RING_ENTRIES, &ring, 0) < 0) {
        return false; // no io_uring in this kernel, or not for this process
    }
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    bool has_ops = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                   io_uring_opcode_supported(probe, IORING_OP_READ);
    state.direct = has_ops && io_uring_opcode_supported(probe, IORING_OP_CLOSE) &&
                   io_uring_opcode_supported(probe, IORING_OP_FADVISE) &&
                   io_uring_register_files_sparse(&ring, RING_FILES) == 0;
    if (probe != nullptr) {
        io_uring_free_probe(probe);
    }
    if (!has_ops) {
        io_uring_queue_exit(&ring);
        return false;
    }
    unsigned helpers[2] = {RING_HELPERS, RING_HELPERS}; // bounded, unbounded
    io_uring_register_iowq_max_workers(&ring, helpers); // an old kernel has no cap to set
    return true;
}

// Its pages come as the reads first touch them. Populated at the mapping,
// they would hold the address space's lock while every other thread's page
// faults and mappings queue behind it: a warm run's workers all map theirs
// at its start.
std::span<unsigned char> map_space(std::size_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        return {};
    }
    return std::span(static_cast<unsigned char*>(at), bytes);
}

// A ring given up is closed with its thread's batches, not at once: its
// mappings then go where every ring's go (and requests lost in it may still
// complete there).
void stop_ring(FileBatchState& state) {
    state.usable = false;
}

FileBatchState& batch_state(FileBatchHold& hold, std::size_t space) {
    if (!hold) {
        hold = FileBatchHold(new FileBatchState, end_file_batches);
        hold->usable = start_ring(*hold);
        hold->ring_open = hold->usable;
        if (hold->usable) {
            hold->space = map_space(space);
            if (hold->space.empty()) {
                stop_ring(*hold);
            }
        }
    }
    return *hold;
}

bool transient(int result) {
    return result == -EINTR || result == -EAGAIN || result == -EBUSY;
}

void pause_ring() {
    timespec pause{0, RING_PAUSE_NS};
    nanosleep(&pause, nullptr);
}

enum StartStage : unsigned char {
    STAGE_TO_OPEN,
    STAGE_WHOLE,   // its chain of open, read and close, in the ring
    STAGE_OPENING, // in the ring
    STAGE_TO_READ,
    STAGE_READING, // in the ring
    STAGE_DONE,
};

struct StartWork {
    StartStage stage = STAGE_TO_OPEN;
    unsigned char* slot = nullptr;
    std::size_t want = 0;
    std::size_t room = 0; // of slot, when taken before the open
    bool tried_whole = false;
    bool whole_lost = false; // some of its chain never went in
    unsigned pending = 0;    // of its chain's requests, still to complete
    int whole_open = 0;      // the chain's answers
    int whole_gate = 0;
    int whole_read = 0;
    std::int64_t size = 0; // as the status gave it
};

// A part of a batch in the ring: each file's stage, and the files whose
// requests are prepared but not yet taken by the kernel.
struct RingPart {
    io_uring& ring;
    std::span<FileStart> files;
    std::vector<StartWork> work;
    std::span<unsigned char> space;
    std::size_t& used;
    std::size_t first;
    bool direct = false; // files may be tried whole
    std::vector<std::size_t> unsent{};
    std::size_t in_flight = 0;
    bool taking = true; // new requests go into the ring; else plain calls do them
};

// Requests in the chain of a file tried whole.
constexpr unsigned WHOLE_REQUESTS = 4;

// Open, check, read and close in one chain what the status by name gave as a
// regular file of size bytes, at slot k of the ring's table; false where the
// ring or the space has no room. The name may stand for something else by
// the open, and nothing but a regular file may be read:
// - the open follows no link (a link goes the first way);
// - the gate, advice of no effect on a regular file, fails on a FIFO
//   (ESPIPE), and its failure cancels the read;
// - the read asks one byte more than size, so that it tells a larger file.
// Only a device node renamed into the tree by its owner passes them all,
// and then its read is no end unless it gives size bytes exactly. A slot
// left open by a cancelled close is taken over by its next open.
bool queue_whole(RingPart& part, std::size_t k, std::int64_t size) {
    StartWork& work = part.work[k];
    const std::size_t want = static_cast<std::size_t>(size) + 1;
    const std::size_t room = start_space(want);
    if (part.space.size() - part.used < room ||
        io_uring_sq_space_left(&part.ring) < WHOLE_REQUESTS) {
        return false;
    }
    FileStart& start = part.files[k];
    work.slot = part.space.data() + part.used;
    work.room = room;
    work.want = want;
    work.size = size;
    part.used += room;
    const auto index = static_cast<unsigned>(k);
    io_uring_sqe* sqe = io_uring_get_sqe(&part.ring);
    // The ring's table is no process's: O_CLOEXEC means nothing there, and
    // the kernel refuses it.
    io_uring_prep_openat_direct(sqe, fd_of(*start.dir), start.name,
                                (FILE_FLAGS & ~O_CLOEXEC) | O_NOFOLLOW, 0, index);
    sqe->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_OPEN));
    sqe = io_uring_get_sqe(&part.ring);
    io_uring_prep_fadvise(sqe, static_cast<int>(index), 0, 0, POSIX_FADV_NORMAL);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_GATE));
    sqe = io_uring_get_sqe(&part.ring);
    io_uring_prep_read(sqe, static_cast<int>(index), work.slot, static_cast<unsigned>(want), 0);
    // The close goes in even when the read fails.
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_READ));
    sqe = io_uring_get_sqe(&part.ring);
    io_uring_prep_close_direct(sqe, index);
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_CLOSE));
    work.stage = STAGE_WHOLE;
    work.pending = WHOLE_REQUESTS;
    work.whole_lost = false;
    for (unsigned n = 0; n < WHOLE_REQUESTS; ++n) {
        part.unsent.push_back(k);
    }
    part.in_flight += WHOLE_REQUESTS;
    return true;
}

void queue_request(RingPart& part, std::size_t k) {
    StartWork& work = part.work[k];
    FileStart& start = part.files[k];
    if (part.taking && work.stage == STAGE_TO_OPEN && part.direct && !work.tried_whole) {
        work.tried_whole = true;
        struct stat status;
        if (fstatat(fd_of(*start.dir), start.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_size > 0 &&
            static_cast<std::uint64_t>(status.st_size) < part.first &&
            queue_whole(part, k, static_cast<std::int64_t>(status.st_size))) {
            return;
        }
    }
    // The ring's reads stop where the kernel thinks a file ends: a FUSE file
    // of size 0 reads as empty there, and as what it holds by plain reads.
    const bool plain_read = work.stage == STAGE_TO_READ && start.file.size == 0;
    io_uring_sqe* sqe = part.taking && !plain_read ? io_uring_get_sqe(&part.ring) : nullptr;
    if (sqe == nullptr) {
        return; // left to a plain call
    }
    if (work.stage == STAGE_TO_OPEN) {
        io_uring_prep_openat(sqe, fd_of(*start.dir), start.name, FILE_FLAGS, 0);
        io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_OPEN));
        work.stage = STAGE_OPENING;
    } else {
        // At the offset where the file has a size, at its position where it
        // has none, as read_file reads.
        std::uint64_t offset = start.file.size > 0 ? 0 : static_cast<std::uint64_t>(-1);
        io_uring_prep_read(sqe, static_cast<int>(start.file.handle), work.slot,
                           static_cast<unsigned>(work.want), offset);
        io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_READ));
        work.stage = STAGE_READING;
    }
    part.unsent.push_back(k);
    ++part.in_flight;
}

// After the open: the file's share of space and its read, where it has room.
void plan_read(RingPart& part, std::size_t k) {
    FileStart& start = part.files[k];
    StartWork& work = part.work[k];
    work.stage = STAGE_DONE;
    if (!start.opened) {
        return;
    }
    work.want = start_want(start.file.size, part.first);
    if (work.slot != nullptr && start_space(work.want) <= work.room) {
        // the space its try whole took
    } else if (part.space.size() - part.used < start_space(work.want)) {
        return; // read from the start by whoever reads it
    } else {
        work.slot = part.space.data() + part.used;
        part.used += start_space(work.want);
    }
    work.stage = STAGE_TO_READ;
    queue_request(part, k);
}

void opened(RingPart& part, std::size_t k, int result) {
    FileStart& start = part.files[k];
    // A failed open is tried again plainly: an error of the ring's own (a
    // worker it could not start, say) is no answer about the file.
    int fd = result >= 0 ? result : openat(fd_of(*start.dir), start.name, FILE_FLAGS);
    start.opened = open_regular(fd, start.file, start.error);
    plan_read(part, k);
}

// Completes a file's first read from the got bytes the ring read (-1: none).
void read_done(RingPart& part, std::size_t k, int got) {
    FileStart& start = part.files[k];
    StartWork& work = part.work[k];
    work.stage = STAGE_DONE;
    // The ring's read goes on by the plain rule; its answer of nothing is
    // the end only where a plain read says so too.
    const std::int64_t have =
        read_on(start.file, start.file.size > 0 ? 0 : -1, std::span(work.slot, work.want),
                got > 0 ? static_cast<std::size_t>(got) : 0, start.read_reason);
    if (have < 0) {
        start.read_failed = true;
        return;
    }
    start.file.position = have;
    note_start(start, work.slot, work.want);
}

// The whole chain of a file is in: done, where it read the file to its end;
// else the file goes the way of status and reads, from the start.
void whole_done(RingPart& part, std::size_t k) {
    StartWork& work = part.work[k];
    FileStart& start = part.files[k];
    const auto got = static_cast<std::int64_t>(work.whole_read);
    // One read of a byte more than the status's size: the file is done where
    // it gave that size exactly, its end by the plain rule. More is a larger
    // file, less a short read: both go the first way, which reads on.
    const bool ended = got >= 0 && got <= work.size && read_ended(work.size, got, got);
    if (!work.whole_lost && work.whole_open >= 0 && work.whole_gate >= 0 && ended) {
        start.opened = true;
        start.file.handle = -1; // closed already
        start.file.size = work.size;
        start.file.position = got;
        start.bytes = work.slot;
        start.ended = true;
        work.stage = STAGE_DONE;
        return;
    }
    work.stage = STAGE_TO_OPEN;
    queue_request(part, k);
}

// The completion is taken off the ring before it is judged, so that a
// judgement that throws leaves no completion to be judged twice.
void completed(RingPart& part, std::uint64_t tag, int result) {
    const auto k = static_cast<std::size_t>(tag >> KIND_BITS);
    const RequestKind kind = request_kind(tag);
    --part.in_flight;
    StartWork& work = part.work[k];
    switch (kind) {
    case REQUEST_READ:
        read_done(part, k, result >= 0 ? result : -1);
        return;
    case REQUEST_OPEN:
        opened(part, k, result);
        return;
    case REQUEST_WHOLE_OPEN:
        work.whole_open = result;
        break;
    case REQUEST_WHOLE_GATE:
        work.whole_gate = result;
        break;
    case REQUEST_WHOLE_READ:
        work.whole_read = result;
        break;
    case REQUEST_WHOLE_CLOSE:
        break;
    }
    if (--work.pending == 0) {
        whole_done(part, k);
    }
}

// A request prepared that the kernel did not take: its file goes back to the
// stage before it.
void unsent_back(RingPart& part, std::size_t k) {
    StartWork& work = part.work[k];
    --part.in_flight;
    if (work.stage == STAGE_WHOLE) {
        work.whole_lost = true;
        if (--work.pending == 0) {
            work.stage = STAGE_TO_OPEN;
        }
        return;
    }
    work.stage = work.stage == STAGE_OPENING ? STAGE_TO_OPEN : STAGE_TO_READ;
}

void reap(RingPart& part) {
    io_uring_cqe* cqe = nullptr;
    while (ring_peek_cqe(part.ring, cqe) == 0) {
        std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        int result = cqe->res;
        io_uring_cqe_seen(&part.ring, cqe);
        completed(part, tag, result);
    }
}

// A request in flight whose answer will never be taken: its file is done
// again by plain calls, from its start, with none of what the ring may still
// write into its slot.
void lost(RingPart& part, std::size_t k) {
    StartWork& work = part.work[k];
    FileStart& start = part.files[k];
    if (work.stage == STAGE_READING) {
        close_file(start.file);
        start.opened = false;
        start.file = FileHandle{};
    }
    work.stage = STAGE_TO_OPEN;
    work.slot = nullptr;
    work.room = 0;
}

// Gives the ring up for this part: the requests the kernel has not taken go
// to plain calls; those in flight, which write into the caller's space, are
// waited for while the ring answers (judged, or with judge false only
// closed), and the rest are lost. The ring is used no more, nor, where
// reads were lost, its space.
void give_up(FileBatchState& state, RingPart& part, bool judge) {
    part.taking = false;
    for (std::size_t k : part.unsent) {
        unsent_back(part, k);
    }
    part.unsent.clear();
    unsigned tries = 0;
    while (part.in_flight > 0) {
        io_uring_cqe* cqe = nullptr;
        int result = ring_wait_cqe(part.ring, cqe);
        if (result < 0) {
            if (transient(result) && ++tries < RING_TRIES) {
                pause_ring();
                continue;
            }
            break;
        }
        tries = 0;
        std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        int answer = cqe->res;
        io_uring_cqe_seen(&part.ring, cqe);
        if (judge) {
            completed(part, tag, answer);
        } else {
            --part.in_flight;
            // A file of the ring's own table goes with the ring.
            if (request_kind(tag) == REQUEST_OPEN && answer >= 0) {
                ::close(answer);
            }
        }
    }
    if (part.in_flight > 0) {
        state.space_lost = true;
        for (std::size_t k = 0; k < part.files.size(); ++k) {
            const StartStage stage = part.work[k].stage;
            if (stage == STAGE_WHOLE || stage == STAGE_OPENING || stage == STAGE_READING) {
                lost(part, k);
            }
        }
        part.in_flight = 0;
    }
    stop_ring(state);
}

// What the ring left undone, by plain calls; nothing is in flight.
void finish_plainly(RingPart& part) {
    part.taking = false;
    for (std::size_t k = 0; k < part.files.size(); ++k) {
        StartWork& work = part.work[k];
        FileStart& start = part.files[k];
        if (work.stage == STAGE_TO_OPEN) {
            start.opened = open_file_at(*start.dir, start.name, start.file, start.error);
            plan_read(part, k);
        }
        if (work.stage == STAGE_TO_READ) {
            read_done(part, k, -1);
        }
    }
}

void run_part(FileBatchState& state, RingPart& part) {
    unsigned tries = 0;
    while (part.in_flight > 0) {
        int result = ring_submit_and_wait(part.ring, 1);
        if (result < 0) {
            if (transient(result) && ++tries < RING_TRIES) {
                reap(part); // EBUSY: the answers must be taken first
                pause_ring();
                continue;
            }
            give_up(state, part, true);
            break;
        }
        tries = 0;
        std::size_t taken = std::min(static_cast<std::size_t>(result), part.unsent.size());
        part.unsent.erase(part.unsent.begin(),
                          part.unsent.begin() + static_cast<std::ptrdiff_t>(taken));
        reap(part);
    }
    finish_plainly(part);
}

} // namespace

void end_file_batches(FileBatchState* state) {
    if (state != nullptr) {
        if (state->ring_open) {
            io_uring_queue_exit(&state->ring);
        }
        if (!state->space.empty() && !state->space_lost) {
            munmap(state->space.data(), state->space.size());
        }
        delete state;
    }
}

void leave_file_batches(FileBatchState* state) {
    // The ring's descriptor closes on exec; its mappings and its space go
    // with the process.
    delete state;
}

bool start_file_batches(FileBatchHold& hold, std::size_t space) {
    return batch_state(hold, space).usable;
}

std::span<unsigned char> file_batch_space(const FileBatchHold& hold) {
    return hold ? hold->space : std::span<unsigned char>();
}

void prepare_file_batches(std::size_t files) {
    // The table grows to take the highest descriptor asked for, and never
    // shrinks; grown later, while threads open files, it would make each of
    // them wait for the kernel's grace period.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= 64) {
        return;
    }
    const std::size_t highest = std::min<std::size_t>(files, limit.rlim_cur - 1);
    int probe = ::open("/", DIR_FLAGS);
    if (probe < 0) {
        return;
    }
    int high = fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (high >= 0) {
        ::close(high);
    }
    ::close(probe);
}

bool open_file_starts(FileBatchHold& hold, std::span<FileStart> files,
                      std::span<unsigned char> space, std::size_t first) {
    if (!hold || !hold->usable) {
        return false;
    }
    FileBatchState& state = *hold;
    std::size_t used = 0;
    std::size_t at = 0;
    for (; at < files.size() && state.usable;) {
        std::size_t count = std::min<std::size_t>(RING_FILES, files.size() - at);
        RingPart part{.ring = state.ring,
                      .files = files.subspan(at, count),
                      .work = std::vector<StartWork>(count),
                      .space = space,
                      .used = used,
                      .first = first,
                      .direct = state.direct};
        part.unsent.reserve(3 * count);
        if (state.plain_parts > 0) {
            part.direct = false;
            --state.plain_parts;
        }
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < count; ++k) {
            queue_request(part, k);
        }
        if (part.direct &&
            std::chrono::steady_clock::now() - began > SLOW_STATUS * static_cast<int>(count)) {
            state.plain_parts = PLAIN_PARTS;
        }
        try {
            run_part(state, part);
        } catch (...) {
            // Nothing may write into space once the caller has it back, and
            // requests never taken must not go in later.
            give_up(state, part, false);
            throw;
        }
        at += count;
    }
    if (at < files.size()) {
        open_file_starts_one_by_one(files.subspan(at), space.subspan(used), first);
    }
    return true;
}
