// POSIX host: one drive, C:, whose root is "/" and whose current directory is
// the process's working directory. Other drive letters name no drive.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/console.h"
#include "fs/dir_listing.h"
#include "fs/host.h"
#include "fs/paths.h"

namespace {

std::string error_text(int error) {
    return std::strerror(error);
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

const char* NO_SUCH_PATH = "No such file or directory";

// A name as a notice can show it: line feeds and carriage returns written as
// \n and \r.
std::string shown_name(const char* name) {
    std::string shown;
    for (; *name != '\0'; ++name) {
        if (*name == '\n') {
            shown += "\\n";
        } else if (*name == '\r') {
            shown += "\\r";
        } else {
            shown += *name;
        }
    }
    return shown;
}

// Directories searched lately stay open, so that the status and the opening of
// their entries look up one name instead of the whole path again. The walk
// works in a few directories at a time (one per tree and level), so a handful
// of slots serve nearly every look-up; a miss falls back to the full path.
// The slots own the searches' handles: a search is over before the next one
// starts, so a handle is never dropped while it is being read.
struct OpenDir {
    std::string dir; // DOS form, without a trailing backslash except on a root
    DIR* handle = nullptr;
};

constexpr std::size_t OPEN_DIR_SLOTS = 16;
OpenDir open_dirs[OPEN_DIR_SLOTS];
std::size_t next_open_dir = 0;

// A directory searched again replaces its old slot, so that its entries are
// always looked up in the directory that was listed last under that path.
void remember_dir(const std::string& dir, DIR* handle) {
    std::string key = dir.size() > 3 && dir.back() == '\\' ? dir.substr(0, dir.size() - 1) : dir;
    OpenDir* slot = nullptr;
    for (OpenDir& candidate : open_dirs) {
        if (candidate.handle != nullptr && candidate.dir == key) {
            slot = &candidate;
        }
    }
    if (slot == nullptr) {
        slot = &open_dirs[next_open_dir];
        next_open_dir = (next_open_dir + 1) % OPEN_DIR_SLOTS;
    }
    if (slot->handle != nullptr) {
        closedir(slot->handle);
    }
    slot->dir = std::move(key);
    slot->handle = handle;
}

// The open directory that holds path, and the name of path inside it.
int parent_fd(const std::string& path, const char*& name) {
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos || cut + 1 >= path.size()) {
        return -1;
    }
    std::size_t dir_length = cut == 2 ? 3 : cut; // keep the backslash of a root
    for (const OpenDir& slot : open_dirs) {
        if (slot.handle != nullptr && slot.dir.size() == dir_length &&
            path.compare(0, dir_length, slot.dir) == 0) {
            name = path.c_str() + cut + 1;
            return dirfd(slot.handle);
        }
    }
    return -1;
}

} // namespace

bool host_double_byte() {
    return false;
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
            context.lost_dirs = "C"; // removed, or not reachable from the root
            return true;
        }
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    if (cwd.empty() || cwd[0] != '/' || cwd.find('\\') != std::string::npos) {
        context.lost_dirs = "C"; // not expressible as a DOS path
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

bool query_status(const std::string& path, FileStatus& status, std::string* reason) {
    struct stat st;
    const char* name = nullptr;
    int dir_fd = parent_fd(path, name);
    std::string host;
    if (dir_fd < 0 && !host_path(path, host)) {
        if (reason != nullptr) {
            *reason = NO_SUCH_PATH;
        }
        return false;
    }
    if ((dir_fd >= 0 ? fstatat(dir_fd, name, &st, 0) : stat(host.c_str(), &st)) != 0) {
        if (reason != nullptr) {
            *reason = error_text(errno);
        }
        return false;
    }
    status.known = true;
    status.is_directory = S_ISDIR(st.st_mode);
    status.id.device = static_cast<std::uint64_t>(st.st_dev);
    status.id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool find_first(const std::string& dir, SearchRecord& record, std::string& reason) {
    find_close(record);
    record.dir = dir;
    std::string host;
    if (!host_path(dir, host)) {
        reason.clear(); // a drive the host does not have lists as empty
        return false;
    }
    DIR* handle = nullptr;
    const char* name = nullptr;
    int dir_fd = -1;
    if (host.size() >= PATH_MAX && (dir_fd = parent_fd(dir, name)) >= 0) {
        // Too long for the host to take whole: open it inside its parent,
        // which the walk has just searched.
        int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        handle = fd >= 0 ? fdopendir(fd) : nullptr;
        if (handle == nullptr && fd >= 0) {
            int error = errno;
            ::close(fd);
            errno = error;
        }
    } else {
        handle = opendir(host.c_str());
    }
    if (handle == nullptr) {
        reason = error_text(errno);
        return false;
    }
    remember_dir(dir, handle);
    record.handle = handle;
    return find_next(record, reason);
}

bool find_next(SearchRecord& record, std::string& reason) {
    reason.clear();
    DIR* handle = static_cast<DIR*>(record.handle);
    if (handle == nullptr) {
        return false;
    }
    for (;;) {
        errno = 0;
        dirent* found = readdir(handle);
        if (found == nullptr) {
            if (errno != 0) {
                reason = error_text(errno);
            }
            return false;
        }
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // A name the report cannot carry on one line, or in the DOS form, is
        // left out; the notice shows line breaks escaped, so that it cannot
        // forge lines of its own either.
        const char* problem = std::strpbrk(name, "\n\r") != nullptr ? "name holds a line break"
                              : std::strchr(name, '\\') != nullptr  ? "name holds a backslash"
                                                                    : nullptr;
        if (problem != nullptr) {
            write_notice(join_path(record.dir, shown_name(name)), problem);
            continue;
        }
        record.name = name;
        record.attrib = 0;
        record.size = 0;
        record.problem.clear();
        // The entry's own type is enough unless it is a link, which is
        // followed, or a size is wanted.
        if (!record.with_sizes && found->d_type == DT_DIR) {
            record.attrib = ATTR_DIR;
            return true;
        }
        if (!record.with_sizes && found->d_type == DT_REG) {
            return true;
        }
        struct stat st;
        if (fstatat(dirfd(handle), name, &st, 0) != 0) {
            record.problem = error_text(errno);
        } else if (S_ISDIR(st.st_mode)) {
            record.attrib = ATTR_DIR;
        } else if (S_ISREG(st.st_mode)) {
            record.size = static_cast<std::int64_t>(st.st_size);
        } else {
            record.problem = "not a regular file";
        }
        return true;
    }
}

void find_close(SearchRecord& record) {
    record.handle = nullptr; // the handle stays open in its slot for the entries' look-ups
}

bool open_file(const std::string& path, FileHandle& file, std::string& reason) {
    const char* name = nullptr;
    int dir_fd = parent_fd(path, name);
    std::string host;
    if (dir_fd < 0 && !host_path(path, host)) {
        reason = NO_SUCH_PATH;
        return false;
    }
    // O_NONBLOCK so that a FIFO that slipped in does not block the open.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = dir_fd >= 0 ? openat(dir_fd, name, flags) : open(host.c_str(), flags);
    if (fd < 0) {
        reason = error_text(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        reason = error_text(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? error_text(EISDIR) : "not a regular file";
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

std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason) {
    // A file is read up to the size it had when it was opened, which saves the
    // read that would only report the end, and compares a growing file as it
    // was. A size of 0 says nothing: /proc and some network file systems give
    // content a page at a time behind it, so only a read of 0 bytes ends it.
    std::size_t wanted = buffer.size();
    if (file.size > 0) {
        std::int64_t left = file.size > file.position ? file.size - file.position : 0;
        if (static_cast<std::uint64_t>(left) < wanted) {
            wanted = static_cast<std::size_t>(left);
        }
    }
    std::size_t got = 0;
    while (got < wanted) {
        ssize_t n = ::read(static_cast<int>(file.handle), buffer.data() + got, wanted - got);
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
    file.position += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
}

void close_file(FileHandle& file) {
    if (file.handle >= 0) {
        ::close(static_cast<int>(file.handle));
        file.handle = -1;
    }
}
