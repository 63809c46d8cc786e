// POSIX host: one drive, C:, whose root is "/" and whose current directory is
// the process's working directory. Other drive letters name no drive.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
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

#include "host/host.h"
#include "host/host_posix.h"

namespace host_posix {

std::string error_text(int error) {
    return std::strerror(error);
}

void set_error(HostError& error, int number) {
    error.kind = number == EMFILE || number == ENFILE ? HOST_SHORT_OF_HANDLES : HOST_FAILED;
    error.reason = error_text(number);
}

} // namespace host_posix

using namespace host_posix;

namespace {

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

void fill_status(const struct stat& st, FileStatus& status) {
    status.known = true;
    status.is_directory = S_ISDIR(st.st_mode);
    status.is_special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    status.id.device = static_cast<std::uint64_t>(st.st_dev);
    status.id.inode = static_cast<std::uint64_t>(st.st_ino);
}

// Takes over fd, which O_DIRECTORY made sure is an open directory.
bool finish_directory(int fd, DirHandle& dir, HostError&) {
    dir.handle = fd;
    return true;
}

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

} // namespace

bool host_posix::open_regular(int fd, FileHandle& file, HostError& error) {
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

std::int64_t host_posix::read_on(const FileHandle& file, std::int64_t offset,
                                 std::span<unsigned char> buffer, std::size_t got,
                                 std::string& reason, std::int64_t endless) {
    int fd = static_cast<int>(file.handle);
    const std::int64_t from = offset < 0 ? file.position : offset;
    std::size_t wanted = read_limit(file, from, buffer.size());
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
        got += static_cast<std::size_t>(n);
        if (file.size == 0 && from + static_cast<std::int64_t>(got) > endless) {
            reason = "size 0, and no end after " + std::to_string(endless >> 20) + " MiB";
            return -1;
        }
        if (read_ended(file.size, from + static_cast<std::int64_t>(got), n)) {
            break;
        }
    }
    return static_cast<std::int64_t>(got);
}

namespace {

std::int64_t read_into(const FileHandle& file, std::int64_t offset, std::span<unsigned char> buffer,
                       std::string& reason) {
    return read_on(file, offset, buffer, 0, reason);
}

} // namespace

bool host_double_byte() {
    return false;
}

bool host_names_ignore_case() {
    return false;
}

bool host_wildcards_fold_case() {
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

std::uint64_t host_address_space_used() {
#ifdef __linux__
    // The first figure of /proc/self/statm: the pages mapped.
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[64];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    const long page = sysconf(_SC_PAGESIZE);
    const unsigned long long pages = std::strtoull(text, nullptr, 10);
    return page > 0 ? pages * static_cast<std::uint64_t>(page) : 0;
#else
    return 0;
#endif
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

bool query_status_listed(const DirHandle& dir, std::string_view name, std::uint8_t,
                         FileStatus& status, std::string* reason) {
    return query_status_at(dir, name, status, reason); // the tree may change meanwhile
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
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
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
