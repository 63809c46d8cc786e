// POSIX host: one drive, C:, whose root is "/" and whose current directory is
// the process's working directory. Other drive letters name no drive.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if VEMRO_HOST_BATCHES
#include <liburing.h>
#endif

#include "host/host.h"

namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

void set_error(HostError& error, int number) {
    error.kind = number == EMFILE || number == ENFILE ? HOST_SHORT_OF_HANDLES : HOST_FAILED;
    error.reason = error_text(number);
}

// "C:\a\b" names "/a/b". Names on the host never hold a backslash that came
// from a DOS path, because the directory search leaves such names out.
bool host_path(const std::string& path, std::string& host) {
    if (path.size() < 3 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':' ||
        path[2] != '\\') {
        return false;
    }
    host.assign(path, 2, std::string::npos);
    for (char& c : host) {
        if (c == '\\') {
            c = '/';
        }
    }
    return true;
}

std::string host_name(std::string_view relative) {
    std::string name(relative);
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return name;
}

int fd_of(const DirHandle& dir) {
    return static_cast<int>(dir.handle);
}

void fill_status(const struct stat& st, FileStatus& status) {
    status.known = true;
    status.is_directory = S_ISDIR(st.st_mode);
    status.id.device = static_cast<std::uint64_t>(st.st_dev);
    status.id.inode = static_cast<std::uint64_t>(st.st_ino);
}

// Takes over fd, which O_DIRECTORY made sure is an open directory.
bool finish_directory(int fd, DirHandle& dir, HostError&) {
    dir.handle = fd;
    return true;
}

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Bytes of directory entries one read of a directory takes.
constexpr std::size_t SEARCH_BUFFER = 32 * 1024;

// Opens a path that may be longer than the host takes whole, one piece of at
// most PATH_MAX bytes at a time, each cut at a separator.
int open_long(int at, const std::string& host, int flags) {
    if (host.size() < PATH_MAX) {
        return openat(at, host.c_str(), flags);
    }
    std::size_t cut = host.rfind('/', PATH_MAX - 1);
    if (cut == std::string::npos || cut == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int parent = openat(at, host.substr(0, cut).c_str(), DIR_FLAGS);
    if (parent < 0) {
        return -1;
    }
    int fd = open_long(parent, host.substr(cut + 1), flags);
    int error = errno;
    ::close(parent);
    errno = error;
    return fd;
}

bool open_regular(int fd, FileHandle& file, HostError& error) {
    if (fd < 0) {
        set_error(error, errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        set_error(error, errno);
        ::close(fd);
        return false;
    }
    // An entry replaced after it was listed may be something else now.
    if (!S_ISREG(st.st_mode)) {
        error.kind = HOST_FAILED;
        error.reason = S_ISDIR(st.st_mode) ? error_text(EISDIR) : NOT_A_REGULAR_FILE;
        ::close(fd);
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    if (st.st_size > (std::int64_t{1} << 20)) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); // larger read-ahead pays on big files
    }
#endif
    file.handle = fd;
    file.size = static_cast<std::int64_t>(st.st_size);
    file.position = 0;
    return true;
}

// O_NONBLOCK so that a FIFO that slipped in after the listing does not block
// the open.
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Reads at offset, or at the file's position when offset is -1 (which keeps
// /proc files, whose offsets cost a walk from their start, cheap to read).
std::int64_t read_into(const FileHandle& file, std::int64_t offset, std::span<unsigned char> buffer,
                       std::string& reason) {
    // A file is read up to the size it had when it was opened, which saves the
    // read that would only report the end, and compares a growing file as it
    // was. A size of 0 says nothing: /proc and some network file systems give
    // content a page at a time behind it, so only a read of 0 bytes ends it.
    int fd = static_cast<int>(file.handle);
    std::size_t wanted = read_limit(file, offset < 0 ? file.position : offset, buffer.size());
    std::size_t got = 0;
    while (got < wanted) {
        ssize_t n = offset < 0
                        ? ::read(fd, buffer.data() + got, wanted - got)
                        : ::pread(fd, buffer.data() + got, wanted - got,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = error_text(errno);
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

} // namespace

bool host_double_byte() {
    return false;
}

bool host_names_ignore_case() {
    return false;
}

unsigned host_cpu_count() {
#if defined(__linux__) && defined(CPU_COUNT)
    // The cores this process may run on (taskset, a container's share), not
    // all the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::size_t host_handle_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > (std::size_t{1} << 20)) {
        return std::size_t{1} << 20;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

double host_cpu_seconds() {
    struct timespec used;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) {
        return -1;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

std::uint64_t host_address_space_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool host_is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

unsigned host_terminal_width(std::FILE* stream) {
    struct winsize size {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

bool host_path_context(PathContext& context) {
    context.current_drive = 'C';
    context.drive_dirs.clear();
    context.lost_dirs.clear();
    context.limit = PATH_MAX;
    context.double_byte = false;
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            context.lost_dirs.assign(1, 'C'); // removed, or not reachable from the root
            return true;
        }
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    if (cwd.empty() || cwd[0] != '/' || cwd.find('\\') != std::string::npos) {
        context.lost_dirs.assign(1, 'C'); // not expressible as a DOS path
        return true;
    }
    for (char& c : cwd) {
        if (c == '/') {
            c = '\\';
        }
    }
    context.drive_dirs.assign(1, "C:" + cwd);
    return true;
}

bool open_directory(const std::string& path, DirHandle& dir, HostError& error) {
    std::string host;
    if (!host_path(path, host)) {
        error.kind = HOST_NO_SUCH_DRIVE; // lists as empty
        error.reason.clear();
        return false;
    }
    int fd = open_long(AT_FDCWD, host, DIR_FLAGS);
    if (fd < 0) {
        set_error(error, errno);
        return false;
    }
    return finish_directory(fd, dir, error);
}

bool open_directory_at(const DirHandle& dir, std::string_view relative, DirHandle& result,
                       HostError& error) {
    int fd = open_long(fd_of(dir), host_name(relative), DIR_FLAGS);
    if (fd < 0) {
        set_error(error, errno);
        return false;
    }
    return finish_directory(fd, result, error);
}

void close_directory(DirHandle& dir) {
    if (dir.handle >= 0) {
        ::close(fd_of(dir));
        dir.handle = -1;
    }
}

bool query_status(const std::string& path, FileStatus& status, std::string* reason) {
    std::string host;
    if (!host_path(path, host)) {
        if (reason != nullptr) {
            *reason = NO_SUCH_PATH;
        }
        return false;
    }
    struct stat st;
    int result = 0;
    int error = 0;
    if (host.size() < PATH_MAX) {
        result = stat(host.c_str(), &st);
        error = errno;
    } else {
        // Too long to take whole: the status of the last name, from its
        // directory opened piecewise.
        std::size_t cut = host.rfind('/');
        int parent =
            open_long(AT_FDCWD, cut == 0 ? std::string("/") : host.substr(0, cut), DIR_FLAGS);
        result = parent < 0 ? -1 : fstatat(parent, host.c_str() + cut + 1, &st, 0);
        error = errno;
        if (parent >= 0) {
            ::close(parent);
        }
    }
    if (result != 0) {
        if (reason != nullptr) {
            *reason = error_text(error);
        }
        return false;
    }
    fill_status(st, status);
    return true;
}

bool query_status_at(const DirHandle& dir, std::string_view name, FileStatus& status,
                     std::string* reason) {
    struct stat st;
    if (fstatat(fd_of(dir), std::string(name).c_str(), &st, 0) != 0) {
        if (reason != nullptr) {
            *reason = error_text(errno);
        }
        return false;
    }
    fill_status(st, status);
    return true;
}

namespace {

#if defined(__linux__) && defined(SYS_getdents64)
// The search reads the directory's own handle with getdents64: no second
// descriptor, and none of the status calls opendir makes. Look-ups through
// the handle (openat, fstatat) do not depend on its read position.
struct PosixSearch {
    int fd = -1;
    std::unique_ptr<char[]> buffer{new char[SEARCH_BUFFER]};
    std::size_t at = 0;
    std::size_t end = 0;
};

struct LinuxDirent {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// The next entry's name and type; null at the end or on failure (errno set).
const char* next_name(PosixSearch& search, unsigned char& type) {
    if (search.at >= search.end) {
        long got = syscall(SYS_getdents64, search.fd, search.buffer.get(), SEARCH_BUFFER);
        if (got <= 0) {
            if (got == 0) {
                errno = 0;
            }
            return nullptr;
        }
        search.at = 0;
        search.end = static_cast<std::size_t>(got);
    }
    const auto* entry = reinterpret_cast<const LinuxDirent*>(search.buffer.get() + search.at);
    search.at += entry->length;
    type = entry->type;
    return entry->name;
}

bool start_search(const DirHandle& dir, PosixSearch& search, HostError& error) {
    search.fd = fd_of(dir);
    if (lseek(search.fd, 0, SEEK_SET) != 0) {
        set_error(error, errno);
        return false;
    }
    return true;
}

void end_search(PosixSearch&) {}
#else
// Elsewhere the search reads through a descriptor of its own, so that the
// directory's handle stays free for the look-ups of its entries.
struct PosixSearch {
    DIR* dir = nullptr;
    int fd = -1;
};

const char* next_name(PosixSearch& search, unsigned char& type) {
    errno = 0;
    dirent* found = readdir(search.dir);
    if (found == nullptr) {
        return nullptr;
    }
    type = found->d_type;
    return found->d_name;
}

bool start_search(const DirHandle& dir, PosixSearch& search, HostError& error) {
    int fd = openat(fd_of(dir), ".", DIR_FLAGS);
    search.dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (search.dir == nullptr) {
        set_error(error, errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    search.fd = dirfd(search.dir);
    return true;
}

void end_search(PosixSearch& search) {
    closedir(search.dir);
}
#endif

} // namespace

bool find_first(const DirHandle& dir, SearchRecord& record, HostError& error) {
    find_close(record);
    auto search = std::make_unique<PosixSearch>();
    if (!start_search(dir, *search, error)) {
        return false;
    }
    record.handle = search.release();
    error.kind = HOST_FAILED;
    return find_next(record, error.reason);
}

bool find_next(SearchRecord& record, std::string& reason) {
    reason.clear();
    auto* search = static_cast<PosixSearch*>(record.handle);
    if (search == nullptr) {
        return false;
    }
    for (;;) {
        unsigned char type = DT_UNKNOWN;
        const char* name = next_name(*search, type);
        if (name == nullptr) {
            if (errno != 0) {
                reason = error_text(errno);
            }
            return false;
        }
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        record.name = name;
        record.attrib = 0;
        record.size = 0;
        record.problem.clear();
        record.left_out = false;
        // The entry's own type is enough unless it is a link, which is
        // followed, or a size is wanted.
        if (!record.with_sizes && type == DT_DIR) {
            record.attrib = ATTR_DIR;
            return true;
        }
        if (!record.with_sizes && type == DT_REG) {
            return true;
        }
        struct stat st;
        if (fstatat(search->fd, name, &st, 0) != 0) {
            record.problem = error_text(errno);
        } else if (S_ISDIR(st.st_mode)) {
            record.attrib = ATTR_DIR;
        } else if (S_ISREG(st.st_mode)) {
            record.size = static_cast<std::int64_t>(st.st_size);
        } else {
            record.problem = NOT_A_REGULAR_FILE;
        }
        return true;
    }
}

void find_close(SearchRecord& record) {
    if (record.handle != nullptr) {
        auto* search = static_cast<PosixSearch*>(record.handle);
        end_search(*search);
        delete search;
        record.handle = nullptr;
    }
}

bool open_file(const std::string& path, FileHandle& file, HostError& error) {
    std::string host;
    if (!host_path(path, host)) {
        error.kind = HOST_FAILED;
        error.reason = NO_SUCH_PATH;
        return false;
    }
    return open_regular(open_long(AT_FDCWD, host, FILE_FLAGS), file, error);
}

bool open_file_at(const DirHandle& dir, std::string_view name, FileHandle& file, HostError& error) {
    return open_regular(openat(fd_of(dir), std::string(name).c_str(), FILE_FLAGS), file, error);
}

std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason) {
    // At an offset where the file has a size, so that a comparison can go on
    // from where a parallel one stopped; at the position for a file of size 0,
    // whose offsets may cost a walk from its start (/proc).
    std::int64_t got = read_into(file, file.size > 0 ? file.position : -1, buffer, reason);
    if (got > 0) {
        file.position += got;
    }
    return got;
}

std::int64_t read_file_at(const FileHandle& file, std::int64_t offset,
                          std::span<unsigned char> buffer, std::string& reason) {
    return read_into(file, offset, buffer, reason);
}

void close_file(FileHandle& file) {
    if (file.handle >= 0) {
        ::close(static_cast<int>(file.handle));
        file.handle = -1;
    }
}

namespace {

// What a signal handler may touch: the line to blank, as a descriptor and a
// width, set whenever the line is drawn or taken away.
volatile std::sig_atomic_t erase_fd = -1;
volatile std::sig_atomic_t erase_columns = 0;

void erase_and_end(int signal_number) {
    int fd = erase_fd;
    int columns = erase_columns;
    if (fd >= 0 && columns > 0) {
        char blank[256];
        blank[0] = '\r';
        ssize_t ignored = ::write(fd, blank, 1);
        std::memset(blank, ' ', sizeof blank);
        for (int left = columns; left > 0; left -= static_cast<int>(sizeof blank)) {
            std::size_t n = left < static_cast<int>(sizeof blank) ? static_cast<std::size_t>(left)
                                                                  : sizeof blank;
            ignored = ::write(fd, blank, n);
        }
        blank[0] = '\r';
        ignored = ::write(fd, blank, 1);
        (void)ignored;
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void host_set_line_to_erase(std::FILE* stream, unsigned columns) {
    static bool installed = false; // only the progress line's thread calls this
    if (!installed) {
        installed = true;
        for (int signal_number : {SIGINT, SIGTERM}) {
            struct sigaction action {};
            struct sigaction old {};
            if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
                continue; // a signal ignored (nohup, a background job) stays ignored
            }
            action.sa_handler = erase_and_end;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    erase_fd = fileno(stream);
    erase_columns = static_cast<std::sig_atomic_t>(columns);
}

#if VEMRO_HOST_BATCHES
// Batches through io_uring: the opens of a batch go into the ring together,
// each file's status is taken with fstat as soon as its open is in (io_uring
// gives no status of an open file, and the status is what keeps anything but
// a regular file from being read), and its first read follows in the ring.
// Whatever the ring fails at, a plain call does again, so that every error a
// file gets is the one the plain calls give.
//
// Where the kernel has a table of descriptors for the ring itself, a file
// that fits in its first read is taken whole that way instead: its status by
// name (a plain fstatat: io_uring hands each of its own to a worker thread),
// then, where that is a regular file, a chain of requests that opens it into
// the ring's table, reads it and closes it, so that it never takes a
// descriptor of the process. Every thread's opens and closes in the
// process's one table wait on each other; those of a ring's own table do
// not. The read must end where the status said; any other outcome (a failed
// status, open or read, a file of another size or kind) goes the first way,
// from the start, so that the errors and the checks are the plain calls'
// own. Only an entry replaced between its status and its
// open escapes the check that the open file is regular. Where the statuses
// come slowly (a cold disk, a network share), the thread waits for each in
// turn, while the opens of the first way wait in the ring all at once: the
// next parts of its batches go that way.
struct FileBatchState {
    bool usable = false; // the ring is set up; else batches are declined
    bool direct = false; // files may be tried whole through the ring's own table
    // Parts of batches still to go the plain way after statuses came slowly.
    unsigned plain_parts = 0;
    io_uring ring{};
    std::span<unsigned char> space; // mapped for the batches' starts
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
// A request's tag: the file's place in its part, and which request it is.
enum RequestKind : std::uint64_t {
    REQUEST_OPEN,
    REQUEST_READ,
    REQUEST_WHOLE_OPEN,
    REQUEST_WHOLE_READ,
    REQUEST_WHOLE_CLOSE,
};
constexpr unsigned KIND_BITS = 3;

std::uint64_t request_tag(std::size_t k, RequestKind kind) {
    return std::uint64_t{k} << KIND_BITS | kind;
}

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
                   io_uring_register_files_sparse(&ring, RING_FILES) == 0;
    if (probe != nullptr) {
        io_uring_free_probe(probe);
    }
    if (!has_ops) {
        io_uring_queue_exit(&ring);
    }
    return has_ops;
}

// Mapped whole at once, its pages already there: page faults met later one
// by one would each wait behind the mappings other threads make.
std::span<unsigned char> map_space(std::size_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (at == MAP_FAILED) {
        return {};
    }
    return std::span(static_cast<unsigned char*>(at), bytes);
}

void stop_ring(FileBatchState& state) {
    if (state.usable) {
        io_uring_queue_exit(&state.ring);
        state.usable = false;
    }
}

FileBatchState& batch_state(FileBatchHold& hold, std::size_t space) {
    if (!hold) {
        hold = FileBatchHold(new FileBatchState, end_file_batches);
        hold->usable = start_ring(*hold);
        if (hold->usable) {
            hold->space = map_space(space);
            if (hold->space.empty()) {
                stop_ring(*hold);
            }
        }
    }
    return *hold;
}

bool retry_enter(int result) {
    return result == -EINTR || result == -EAGAIN || result == -EBUSY;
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

// Open, read and close in one chain the regular file of the given size, at
// slot k of the ring's table; false where the ring or the space has no room.
bool queue_whole(RingPart& part, std::size_t k, std::int64_t size) {
    StartWork& work = part.work[k];
    const std::size_t want = start_want(size, part.first);
    const std::size_t room = start_space(want);
    if (part.space.size() - part.used < room || io_uring_sq_space_left(&part.ring) < 3) {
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
    io_uring_prep_openat_direct(sqe, fd_of(*start.dir), start.name, FILE_FLAGS & ~O_CLOEXEC, 0,
                                index);
    sqe->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_OPEN));
    sqe = io_uring_get_sqe(&part.ring);
    io_uring_prep_read(sqe, static_cast<int>(index), work.slot, static_cast<unsigned>(want), 0);
    // The close goes in even when the read fails.
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_READ));
    sqe = io_uring_get_sqe(&part.ring);
    io_uring_prep_close_direct(sqe, index);
    io_uring_sqe_set_data64(sqe, request_tag(k, REQUEST_WHOLE_CLOSE));
    work.stage = STAGE_WHOLE;
    work.pending = 3;
    work.whole_lost = false;
    for (int n = 0; n < 3; ++n) {
        part.unsent.push_back(k);
    }
    part.in_flight += 3;
    return true;
}

void queue_request(RingPart& part, std::size_t k) {
    StartWork& work = part.work[k];
    FileStart& start = part.files[k];
    if (part.taking && work.stage == STAGE_TO_OPEN && part.direct && !work.tried_whole) {
        work.tried_whole = true;
        struct stat status;
        if (fstatat(fd_of(*start.dir), start.name, &status, 0) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) <= part.first &&
            queue_whole(part, k, static_cast<std::int64_t>(status.st_size))) {
            return;
        }
    }
    io_uring_sqe* sqe = part.taking ? io_uring_get_sqe(&part.ring) : nullptr;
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
    std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    start.file.position = static_cast<std::int64_t>(have);
    // A read of nothing is the end; a short one is the end only where the
    // size says so, as read_file reads on.
    if (got != 0 && have < work.want &&
        read_file(start.file, std::span(work.slot + have, work.want - have), start.read_reason) <
            0) {
        start.read_failed = true;
        return;
    }
    note_start(start, work.slot, work.want);
}

// The whole chain of a file is in: done, where it read the file to its end;
// else the file goes the way of status and reads, from the start.
void whole_done(RingPart& part, std::size_t k) {
    StartWork& work = part.work[k];
    FileStart& start = part.files[k];
    const auto got = static_cast<std::int64_t>(work.whole_read);
    const bool ended = work.size > 0 ? got == work.size : static_cast<std::size_t>(got) < work.want;
    if (!work.whole_lost && work.whole_open >= 0 && work.whole_read >= 0 && ended) {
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
    const auto kind = static_cast<RequestKind>(tag & ((1U << KIND_BITS) - 1));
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
    while (io_uring_peek_cqe(&part.ring, &cqe) == 0) {
        std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        int result = cqe->res;
        io_uring_cqe_seen(&part.ring, cqe);
        completed(part, tag, result);
    }
}

// Leaves the requests the kernel has not taken to the plain calls, and waits
// for those in flight, which write into the caller's space: judged, or with
// judge false only closed. False when the ring stops answering.
bool drain(RingPart& part, bool judge) {
    part.taking = false;
    for (std::size_t k : part.unsent) {
        unsent_back(part, k);
    }
    part.unsent.clear();
    while (part.in_flight > 0) {
        io_uring_cqe* cqe = nullptr;
        int result = io_uring_wait_cqe(&part.ring, &cqe);
        if (result < 0) {
            if (retry_enter(result)) {
                continue;
            }
            return false;
        }
        std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        int answer = cqe->res;
        io_uring_cqe_seen(&part.ring, cqe);
        if (judge) {
            completed(part, tag, answer);
        } else {
            --part.in_flight;
            // A file of the ring's own table goes with the ring.
            if ((tag & ((1U << KIND_BITS) - 1)) == REQUEST_OPEN && answer >= 0) {
                ::close(answer);
            }
        }
    }
    return true;
}

void finish_plainly(RingPart& part) {
    part.taking = false;
    for (std::size_t k = 0; k < part.files.size(); ++k) {
        StartWork& work = part.work[k];
        FileStart& start = part.files[k];
        switch (work.stage) {
        case STAGE_TO_OPEN:
            start.opened = open_file_at(*start.dir, start.name, start.file, start.error);
            plan_read(part, k);
            if (work.stage == STAGE_TO_READ) {
                read_done(part, k, -1);
            }
            break;
        case STAGE_TO_READ:
            read_done(part, k, -1);
            break;
        case STAGE_WHOLE:
        case STAGE_OPENING:
        case STAGE_READING:
            // Lost in a ring that no longer answers.
            start.error.kind = HOST_FAILED;
            start.error.reason = error_text(EIO);
            start.read_failed = work.stage == STAGE_READING;
            start.read_reason = start.error.reason;
            break;
        case STAGE_DONE:
            break;
        }
    }
}

void run_part(FileBatchState& state, RingPart& part) {
    bool took_any = false;
    bool failed = false;
    while (part.in_flight > 0) {
        int result = io_uring_submit_and_wait(&part.ring, 1);
        if (result < 0 && !retry_enter(result)) {
            failed = true;
            if (!took_any) {
                break; // nothing in flight: the ring and what it holds go
            }
            drain(part, true);
            break;
        }
        if (result > 0) {
            took_any = true;
            std::size_t taken = std::min(static_cast<std::size_t>(result), part.unsent.size());
            part.unsent.erase(part.unsent.begin(),
                              part.unsent.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        reap(part);
    }
    if (failed) {
        // Nothing went in: every file goes back to the stage before it.
        for (std::size_t k : part.unsent) {
            StartWork& work = part.work[k];
            work.stage = work.stage == STAGE_READING ? STAGE_TO_READ : STAGE_TO_OPEN;
        }
        part.unsent.clear();
        stop_ring(state);
    }
    finish_plainly(part);
}

} // namespace

void end_file_batches(FileBatchState* state) {
    if (state != nullptr) {
        stop_ring(*state);
        if (!state->space.empty()) {
            munmap(state->space.data(), state->space.size());
        }
        delete state;
    }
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
            drain(part, false);
            stop_ring(state);
            throw;
        }
        at += count;
    }
    if (at < files.size()) {
        open_file_starts_one_by_one(files.subspan(at), space.subspan(used), first);
    }
    return true;
}

#endif
