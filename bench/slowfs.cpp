// slowfs: a read-only FUSE mirror of a directory that answers each request
// only once a set latency has passed since it arrived, as a file share across
// a slow network would. Requests are served on many threads, so concurrent
// ones overlap: a program that keeps many requests in flight pays the latency
// once for all of them.
//
//   slowfs [--latency MS] [--threads N] [--stats FILE] [--size-zero]
//          [--short-reads SEED] [--endless] [-f] SOURCE MOUNTPOINT
//   fusermount3 -u MOUNTPOINT
//
// It behaves as an SMB or NFS client does when mounted afresh: listings carry
// the attributes of their entries (readdirplus), names and attributes stay
// cached for an hour, and each open drops the file's cached data. A fresh
// mount thus fetches every object once, and a run on it makes the same
// requests every time. --stats writes the count of each kind of request at
// unmount.
//
// Two modes make it a file system that tests can trust to misbehave:
// --size-zero gives every regular file size 0 in its status, as /proc and
// some network file systems do, so that only reading finds its end;
// --short-reads SEED answers every read with fewer bytes than asked where the
// file has more (a few bytes, a page less a few, or a count at random), each
// count drawn from SEED, the file and the offset; --endless answers a read at
// or past a file's end from its start again, so that with --size-zero a file
// has no end at all, as some pseudo-files do not. Each mode reads the file
// afresh on every read (direct I/O), so that the kernel passes each answer on
// as it is rather than filling its cache.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr double CACHE_SECONDS = 3600;
constexpr unsigned DEFAULT_THREADS = 128;
constexpr unsigned MAX_BACKGROUND = 4096;

// The requests that pay the latency. The kernel sends others (flush,
// getxattr, access): libfuse refuses them at once and the kernel stops asking.
enum Op {
    OP_LOOKUP,
    OP_GETATTR,
    OP_READLINK,
    OP_OPENDIR,
    OP_READDIR,
    OP_RELEASEDIR,
    OP_OPEN,
    OP_READ,
    OP_RELEASE,
    OP_STATFS,
    OP_COUNT
};
constexpr const char* OP_NAMES[OP_COUNT] = {"lookup",  "getattr",    "readlink", "opendir",
                                            "readdir", "releasedir", "open",     "read",
                                            "release", "statfs"};

struct Counters {
    std::atomic<std::uint64_t> ops[OP_COUNT] = {};
    std::atomic<std::uint64_t> forgets{0}; // answered at once: no latency
    std::atomic<std::uint64_t> read_bytes{0};
    std::atomic<std::uint64_t> in_flight{0};
    std::atomic<std::uint64_t> in_flight_max{0};
};

// A file or directory, known by its host (device, inode) and reached through
// the first path it was found at, relative to SOURCE. Nodes live as long as
// the mount (one run of the benchmark), so the kernel's forgets free nothing.
struct Node {
    std::string path;
};

struct DirEntry {
    std::string name;
    ino_t ino = 0;
    unsigned char type = DT_UNKNOWN;
};

// An open directory: all its entries, read from the host at opendir; the
// offset of entry i is i + 1.
struct OpenDir {
    std::vector<DirEntry> entries;
};

struct SlowFs {
    std::int64_t latency_ns = 1000000;
    unsigned threads = DEFAULT_THREADS;
    int root_fd = -1;
    std::FILE* stats = nullptr;
    Node root{"."};
    dev_t root_dev = 0;
    ino_t root_ino = 0;
    std::mutex nodes_lock;
    std::deque<Node> nodes; // a deque: a node's address is its FUSE inode number
    std::map<std::pair<dev_t, ino_t>, Node*> by_host_id;
    Counters counters;
    bool size_zero = false;   // regular files have size 0 in their status
    bool short_reads = false; // reads are answered short
    bool endless = false;     // files go on from their start again past their end
    std::uint64_t seed = 0;   // of the short reads' counts
};

SlowFs& fs_of(fuse_req_t req) {
    return *static_cast<SlowFs*>(fuse_req_userdata(req));
}

// ------------------------------------------------------------ latency

// Counts a request as it arrives; returns the time by which to answer it.
timespec arrive(SlowFs& fs, Op op) {
    Counters& c = fs.counters;
    c.ops[op].fetch_add(1, std::memory_order_relaxed);
    std::uint64_t now = c.in_flight.fetch_add(1) + 1;
    std::uint64_t seen = c.in_flight_max.load();
    while (now > seen && !c.in_flight_max.compare_exchange_weak(seen, now)) {
    }
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    std::int64_t ns = std::int64_t(due.tv_nsec) + fs.latency_ns;
    due.tv_sec += time_t(ns / 1000000000);
    due.tv_nsec = long(ns % 1000000000);
    return due;
}

// Waits until the request is due, then lets the caller answer it. The host's
// work is done before: it is part of the latency, as a server's is.
void depart(SlowFs& fs, const timespec& due) {
    if (fs.latency_ns > 0) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
    fs.counters.in_flight.fetch_sub(1);
}

void write_stats(SlowFs& fs) {
    if (!fs.stats)
        return;
    const Counters& c = fs.counters;
    std::uint64_t total = 0;
    for (int op = 0; op < OP_COUNT; ++op) {
        std::uint64_t n = c.ops[op].load();
        total += n;
        std::fprintf(fs.stats, "%s %llu\n", OP_NAMES[op], (unsigned long long)n);
    }
    std::fprintf(fs.stats, "requests %llu\n", (unsigned long long)total);
    std::fprintf(fs.stats, "forget %llu\n", (unsigned long long)c.forgets.load());
    std::fprintf(fs.stats, "read_bytes %llu\n", (unsigned long long)c.read_bytes.load());
    std::fprintf(fs.stats, "concurrent_max %llu\n", (unsigned long long)c.in_flight_max.load());
    std::fclose(fs.stats);
    fs.stats = nullptr;
}

// ------------------------------------------------------------ nodes

const Node& node_of(SlowFs& fs, fuse_ino_t ino) {
    return ino == FUSE_ROOT_ID ? fs.root : *reinterpret_cast<const Node*>(ino);
}

std::string child_path(SlowFs& fs, fuse_ino_t parent, const char* name) {
    const std::string& p = node_of(fs, parent).path;
    return p == "." ? std::string(name) : p + '/' + name;
}

fuse_ino_t node_for(SlowFs& fs, const std::string& path, const struct stat& st) {
    if (st.st_dev == fs.root_dev && st.st_ino == fs.root_ino)
        return FUSE_ROOT_ID;
    std::lock_guard<std::mutex> hold(fs.nodes_lock);
    Node*& n = fs.by_host_id[{st.st_dev, st.st_ino}];
    if (!n) {
        fs.nodes.push_back(Node{path});
        n = &fs.nodes.back();
    }
    return reinterpret_cast<fuse_ino_t>(n);
}

// The entry of PATH, its node made if new. False with errno set when the host
// has no such entry.
// A status as the mirror shows it.
void show_status(const SlowFs& fs, struct stat& st) {
    if (fs.size_zero && S_ISREG(st.st_mode)) {
        st.st_size = 0;
        st.st_blocks = 0;
    }
}

bool entry_of(SlowFs& fs, const std::string& path, fuse_entry_param& e) {
    std::memset(&e, 0, sizeof e);
    if (fstatat(fs.root_fd, path.c_str(), &e.attr, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    show_status(fs, e.attr);
    e.ino = node_for(fs, path, e.attr);
    e.attr_timeout = e.entry_timeout = CACHE_SECONDS;
    return true;
}

// ------------------------------------------------------------ requests

void sf_init(void*, fuse_conn_info* conn) {
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
        conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    if (conn->capable & FUSE_CAP_ASYNC_READ)
        conn->want |= FUSE_CAP_ASYNC_READ;
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
    // Attributes with every listing, as SMB and NFS give them, not only when
    // the kernel guesses that a program will want them.
    conn->want &= ~(FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_AUTO_INVAL_DATA);
    // Background requests (read-ahead, release) in flight at most. The
    // kernel's default of 12 would cap how many reads overlap, and past the
    // congestion threshold it drops read-ahead, so that a program that keeps
    // many files in flight makes more, smaller reads than one that does not.
    conn->max_background = MAX_BACKGROUND;
    conn->congestion_threshold = MAX_BACKGROUND;
}

void sf_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_LOOKUP);
    fuse_entry_param e;
    bool found = entry_of(fs, child_path(fs, parent, name), e);
    int error = errno;
    depart(fs, due);
    if (found) {
        fuse_reply_entry(req, &e);
    } else if (error == ENOENT) {
        std::memset(&e, 0, sizeof e); // a negative entry, cached as long as the others
        e.entry_timeout = CACHE_SECONDS;
        fuse_reply_entry(req, &e);
    } else {
        fuse_reply_err(req, error);
    }
}

void sf_forget(fuse_req_t req, fuse_ino_t, uint64_t) {
    fs_of(req).counters.forgets.fetch_add(1, std::memory_order_relaxed);
    fuse_reply_none(req);
}

void sf_forget_multi(fuse_req_t req, size_t, fuse_forget_data*) {
    fs_of(req).counters.forgets.fetch_add(1, std::memory_order_relaxed);
    fuse_reply_none(req);
}

void sf_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_GETATTR);
    struct stat st;
    int rc = fstatat(fs.root_fd, node_of(fs, ino).path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    int error = errno;
    show_status(fs, st);
    depart(fs, due);
    if (rc != 0)
        fuse_reply_err(req, error);
    else
        fuse_reply_attr(req, &st, CACHE_SECONDS);
}

void sf_readlink(fuse_req_t req, fuse_ino_t ino) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_READLINK);
    char target[PATH_MAX + 1];
    ssize_t n = readlinkat(fs.root_fd, node_of(fs, ino).path.c_str(), target, PATH_MAX);
    int error = errno;
    depart(fs, due);
    if (n < 0) {
        fuse_reply_err(req, error);
        return;
    }
    target[n] = '\0';
    fuse_reply_readlink(req, target);
}

// Reads the whole directory: the host's listing is fast next to the latency.
int read_host_dir(SlowFs& fs, const std::string& path, OpenDir& dir) {
    int fd = openat(fs.root_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        int error = errno;
        close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            error = errno;
            break;
        }
        dir.entries.push_back(DirEntry{e->d_name, e->d_ino, e->d_type});
    }
    closedir(d);
    return error;
}

void sf_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_OPENDIR);
    OpenDir* dir = new OpenDir;
    int error = read_host_dir(fs, node_of(fs, ino).path, *dir);
    depart(fs, due);
    if (error != 0) {
        delete dir;
        fuse_reply_err(req, error);
        return;
    }
    fi->fh = reinterpret_cast<std::uint64_t>(dir);
    fuse_reply_open(req, fi);
}

void sf_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_READDIR);
    const OpenDir& dir = *reinterpret_cast<const OpenDir*>(fi->fh);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = std::size_t(std::max<off_t>(off, 0)); i < dir.entries.size(); ++i) {
        const DirEntry& d = dir.entries[i];
        std::size_t need = fuse_add_direntry_plus(req, nullptr, 0, d.name.c_str(), nullptr, 0);
        if (need > size - used)
            break;
        fuse_entry_param e;
        bool dots = d.name == "." || d.name == "..";
        if (dots || !entry_of(fs, child_path(fs, ino, d.name.c_str()), e)) {
            // Inode number 0: a name the kernel keeps no entry for.
            std::memset(&e, 0, sizeof e);
            e.attr.st_ino = d.ino;
            e.attr.st_mode = DTTOIF(d.type);
        }
        used += fuse_add_direntry_plus(req, buffer.data() + used, size - used, d.name.c_str(), &e,
                                       off_t(i + 1));
    }
    depart(fs, due);
    fuse_reply_buf(req, buffer.data(), used);
}

// Without readdirplus (a kernel that lacks it): names and types only.
void sf_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_READDIR);
    const OpenDir& dir = *reinterpret_cast<const OpenDir*>(fi->fh);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = std::size_t(std::max<off_t>(off, 0)); i < dir.entries.size(); ++i) {
        const DirEntry& d = dir.entries[i];
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = d.ino;
        st.st_mode = DTTOIF(d.type);
        std::size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, d.name.c_str(),
                                             &st, off_t(i + 1));
        if (need > size - used)
            break;
        used += need;
    }
    depart(fs, due);
    fuse_reply_buf(req, buffer.data(), used);
}

void sf_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_RELEASEDIR);
    delete reinterpret_cast<OpenDir*>(fi->fh);
    depart(fs, due);
    fuse_reply_err(req, 0);
}

void sf_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_OPEN);
    int fd = -1, error = EROFS;
    if ((fi->flags & O_ACCMODE) == O_RDONLY) {
        fd = openat(fs.root_fd, node_of(fs, ino).path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        error = errno;
    }
    depart(fs, due);
    if (fd < 0) {
        fuse_reply_err(req, error);
        return;
    }
    fi->fh = std::uint64_t(fd);
    fi->keep_cache = 0; // every open reads the data anew
    fi->direct_io = fs.size_zero || fs.short_reads || fs.endless ? 1 : 0;
    fuse_reply_open(req, fi);
}

// splitmix64's finish: a well-mixed 64-bit value from any.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// How many bytes a short read at off answers of the size asked: a few, a page
// less a few, or any count below the size, but never 0, which is the end.
std::size_t short_count(const SlowFs& fs, fuse_ino_t ino, std::size_t size, off_t off) {
    if (size <= 1)
        return size;
    const std::uint64_t h = mix(fs.seed ^ mix(ino ^ mix(std::uint64_t(off))));
    std::size_t count;
    switch (h % 3) {
    case 0:
        count = 1 + (h >> 8) % 7;
        break;
    case 1:
        count = 4096 - 1 - (h >> 8) % 7;
        break;
    default:
        count = 1 + (h >> 8) % (size - 1);
        break;
    }
    return std::min(count, size - 1);
}

// The file's bytes from off on, its start again after its end (a file of
// size 0 stays empty).
ssize_t read_around(int fd, char* buffer, std::size_t want, off_t off) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (st.st_size == 0)
        return 0;
    std::size_t got = 0;
    while (got < want) {
        const off_t at = (off + off_t(got)) % st.st_size;
        const std::size_t part = std::min(want - got, std::size_t(st.st_size - at));
        const ssize_t n = pread(fd, buffer + got, part, at);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}

// A read in the misbehaving modes: copied, cut short and gone round where
// asked.
void read_copied(fuse_req_t req, SlowFs& fs, fuse_ino_t ino, size_t size, off_t off, int fd) {
    const std::size_t want = fs.short_reads ? short_count(fs, ino, size, off) : size;
    std::vector<char> buffer(want);
    const ssize_t n = fs.endless ? read_around(fd, buffer.data(), want, off)
                                 : pread(fd, buffer.data(), want, off);
    if (n < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), std::size_t(n));
}

void sf_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_READ);
    fs.counters.read_bytes.fetch_add(size, std::memory_order_relaxed);
    depart(fs, due);
    if (fs.size_zero || fs.short_reads || fs.endless) {
        read_copied(req, fs, ino, size, off, int(fi->fh));
        return;
    }
    // Spliced from the host file: the page cache holds it, the copy is quick.
    fuse_bufvec data;
    std::memset(&data, 0, sizeof data);
    data.count = 1;
    data.buf[0].size = size;
    data.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    data.buf[0].fd = int(fi->fh);
    data.buf[0].pos = off;
    fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

void sf_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_RELEASE);
    close(int(fi->fh));
    depart(fs, due);
    fuse_reply_err(req, 0);
}

void sf_statfs(fuse_req_t req, fuse_ino_t) {
    SlowFs& fs = fs_of(req);
    timespec due = arrive(fs, OP_STATFS);
    struct statvfs sv;
    int rc = fstatvfs(fs.root_fd, &sv);
    int error = errno;
    depart(fs, due);
    if (rc != 0)
        fuse_reply_err(req, error);
    else
        fuse_reply_statfs(req, &sv);
}

int usage() {
    std::fprintf(stderr, "usage: slowfs [--latency MS] [--threads N] [--stats FILE] "
                         "[--size-zero] [--short-reads SEED] [--endless] [-f] SOURCE "
                         "MOUNTPOINT\n");
    return 2;
}

// Mounts, serves until unmounted, writes the counts.
int serve(SlowFs& fs, const char* mountpoint, bool foreground) {
    // libfuse takes its requests' routines in a structure of pointers.
    fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = sf_init;
    ops.lookup = sf_lookup;
    ops.forget = sf_forget;
    ops.forget_multi = sf_forget_multi;
    ops.getattr = sf_getattr;
    ops.readlink = sf_readlink;
    ops.opendir = sf_opendir;
    ops.readdir = sf_readdir;
    ops.readdirplus = sf_readdirplus;
    ops.releasedir = sf_releasedir;
    ops.open = sf_open;
    ops.read = sf_read;
    ops.release = sf_release;
    ops.statfs = sf_statfs;

    // Other users may read a mirror that root mounts (a user would need
    // user_allow_other in /etc/fuse.conf).
    std::string options = "ro,fsname=slowfs,subtype=slowfs";
    if (geteuid() == 0)
        options += ",allow_other";
    char* fuse_argv[] = {const_cast<char*>("slowfs"), const_cast<char*>("-o"), options.data(),
                         nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &fs);
    if (!se)
        return 1;
    int status = 1;
    if (fuse_set_signal_handlers(se) == 0) {
        if (fuse_session_mount(se, mountpoint) == 0) {
            // The mount is in place before the parent returns: a script may
            // use it as soon as slowfs exits.
            fuse_daemonize(foreground ? 1 : 0);
            fuse_loop_config* cfg = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(cfg, fs.threads);
            fuse_loop_cfg_set_idle_threads(cfg, fs.threads);
            fuse_loop_cfg_set_clone_fd(cfg, 1); // a descriptor per thread: no queue on one
            status = fuse_session_loop_mt(se, cfg) == 0 ? 0 : 1;
            fuse_loop_cfg_destroy(cfg);
            fuse_session_unmount(se);
        }
        fuse_remove_signal_handlers(se);
    }
    fuse_session_destroy(se);
    write_stats(fs);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    SlowFs fs;
    const char* source = nullptr;
    const char* mountpoint = nullptr;
    const char* stats = nullptr;
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--latency" && has_value) {
            double ms = std::atof(argv[++i]);
            if (!(ms >= 0))
                return usage();
            fs.latency_ns = std::llround(ms * 1e6);
        } else if (a == "--threads" && has_value) {
            fs.threads = unsigned(std::max(1, std::atoi(argv[++i])));
        } else if (a == "--stats" && has_value) {
            stats = argv[++i];
        } else if (a == "--size-zero") {
            fs.size_zero = true;
        } else if (a == "--short-reads" && has_value) {
            fs.short_reads = true;
            fs.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--endless") {
            fs.endless = true;
        } else if (a == "-f") {
            foreground = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else if (!source) {
            source = argv[i];
        } else if (!mountpoint) {
            mountpoint = argv[i];
        } else {
            return usage();
        }
    }
    if (!source || !mountpoint)
        return usage();
    fs.root_fd = open(source, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fs.root_fd < 0 || fstat(fs.root_fd, &st) != 0) {
        std::perror(source);
        return 1;
    }
    fs.root_dev = st.st_dev;
    fs.root_ino = st.st_ino;
    // Opened now: a daemon works in /, where a relative name would not lead.
    if (stats) {
        fs.stats = std::fopen(stats, "w");
        if (!fs.stats) {
            std::perror(stats);
            return 1;
        }
    }
    // Timers wake within a microsecond of their deadline, not 50 us late;
    // the serving threads inherit the setting.
    prctl(PR_SET_TIMERSLACK, 1UL);
    return serve(fs, mountpoint, foreground);
}
