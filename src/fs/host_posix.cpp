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

} // namespace

bool host_double_byte() {
    return false;
}

bool host_path_context(PathContext& context) {
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            return false;
        }
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    if (cwd.empty() || cwd[0] != '/' || cwd.find('\\') != std::string::npos) {
        return false; // not expressible as a DOS path
    }
    for (char& c : cwd) {
        if (c == '/') {
            c = '\\';
        }
    }
    context.current_drive = 'C';
    context.drive_dirs.assign(1, "C:" + cwd);
    context.limit = PATH_MAX;
    context.double_byte = false;
    return true;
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
    if (stat(host.c_str(), &st) != 0) {
        if (reason != nullptr) {
            *reason = error_text(errno);
        }
        return false;
    }
    status.is_directory = S_ISDIR(st.st_mode);
    status.is_regular = S_ISREG(st.st_mode);
    status.size = status.is_regular ? static_cast<std::int64_t>(st.st_size) : 0;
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
    DIR* handle = opendir(host.c_str());
    if (handle == nullptr) {
        reason = error_text(errno);
        return false;
    }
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
        if (std::strchr(name, '\\') != nullptr) {
            std::string shown = record.dir;
            if (shown.empty() || shown.back() != '\\') {
                shown += '\\';
            }
            write_notice(shown + name, "name holds a backslash");
            continue;
        }
        record.name = name;
        record.attrib = 0;
        record.size = 0;
        record.problem.clear();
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
    if (record.handle != nullptr) {
        closedir(static_cast<DIR*>(record.handle));
        record.handle = nullptr;
    }
}

bool open_file(const std::string& path, FileHandle& file, std::string& reason) {
    std::string host;
    if (!host_path(path, host)) {
        reason = NO_SUCH_PATH;
        return false;
    }
    // O_NONBLOCK so that a FIFO that slipped in does not block the open.
    int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    file.handle = fd;
    return true;
}

std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::read(static_cast<int>(file.handle), buffer.data() + got, buffer.size() - got);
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

void close_file(FileHandle& file) {
    if (file.handle >= 0) {
        ::close(static_cast<int>(file.handle));
        file.handle = -1;
    }
}
