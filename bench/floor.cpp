// floor: the least work that comparing two trees, or reading one, takes on
// this machine, for the benchmark to set vemro's times against.
//
//   floor compare [--threads N] [--uring] DIR1 DIR2   read and memcmp every pair
//   floor compare [--threads N] --text DIR1 DIR2      the same, and a pair that
//                                                     differs compared again as text
//   floor sizes   [--threads N] DIR1 DIR2             the status of every pair
//   floor list    [--threads N] [--uring] DIR         read every file once and
//                                                     sum it as the listing does
//
// N threads share one list of tasks: directories to list, batches of files
// to read, and ranges of big files. Each thread has its own table of file
// descriptors unless --shared-fds. Links are followed. Nothing is reported
// but counts on stdout, so that a floor that skipped work is noticed.
//
// Built with FLOOR_SUMS (and the tool's src/content kernels), the listing's
// floor also takes each file's figures as the listing must: a CRC-16 of the
// bytes, the bytes without CR and ^Z, and a CRC-16 of those. That is the
// work a listing cannot skip; without FLOOR_SUMS it only reads.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#define FLOOR_X86 1
#include <immintrin.h>
#endif

// Before liburing, whose kernel headers define BLOCK_SIZE as a macro.
#ifdef FLOOR_SUMS
#include "content/crc16.h"
#include "content/strip_text.h"
#endif

#ifdef FLOOR_URING
#include <liburing.h>
#endif

namespace {

constexpr std::size_t BLOCK = 128 * 1024;
constexpr std::size_t PAGE = 4096;
constexpr std::size_t DIRENT_BUFFER = 64 * 1024;
// Files past one block that hold more than two ranges are read range by range
// by all the threads: one thread alone cannot read a 1 GiB file at memory speed.
constexpr std::uint64_t RANGE = 2 * 1024 * 1024;
constexpr std::size_t BATCH_FILES = 16;
constexpr int MAX_DEPTH = 256;
// What the text comparison drops: CR and ^Z.
constexpr unsigned char CR = 0x0D;
constexpr unsigned char SUB = 0x1A;
// Bytes past the end of a buffer that strip_text may read or write.
constexpr std::size_t STRIP_SLACK = 64;
static_assert(STRIP_SLACK <= PAGE, "the buffers have a page to spare");
#ifdef FLOOR_URING
constexpr unsigned URING_FILES = 16; // in flight per thread: 8 pairs, or 16 files
constexpr unsigned URING_ENTRIES = 64;
#endif

enum class Mode { compare, sizes, list };
enum class TaskKind { dirs, files, tail, range };
enum class EntryType { file, dir };

struct Options {
    Mode mode = Mode::compare;
    unsigned threads = 0;
    bool uring = false;
    bool shared_fds = false;
    bool text = false;
    std::string a, b;
};

// One big file (or pair) that several range tasks read. Each opens it anew:
// a descriptor is private to the thread that opened it.
struct SharedFile {
    std::string path_a, path_b; // path_b empty when listing
    std::atomic<std::uint64_t> ranges_left{0};
    std::atomic<bool> differs{false};
    std::atomic<bool> failed{false};
};

struct Batch {
    std::string dir_a, dir_b;
    std::vector<std::string> names;
};

struct Task {
    TaskKind kind = TaskKind::dirs;
    std::string a, b; // dirs: the directories; tail: the files
    int depth = 0;
    std::shared_ptr<const Batch> batch; // files
    std::size_t first = 0, count = 0;
    std::shared_ptr<SharedFile> shared;   // range
    std::uint64_t offset = 0, length = 0; // tail, range
};

struct WorkList {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Task> tasks;
    std::size_t unfinished = 0; // queued or running
};

struct Entry {
    std::string name;
    EntryType type;
};

#ifdef FLOOR_URING
struct RingSlot {
    bool busy = false;
    bool closing = false;
    int pending = 0; // completions still to come
    std::string path[2];
    bool opened[2] = {false, false};
    int open_error[2] = {0, 0};
    int got[2] = {0, 0}; // the read's result
};

struct Ring {
    io_uring ring;
    bool ready = false;
    std::vector<RingSlot> slots;
    unsigned char* buffers = nullptr; // URING_FILES blocks
};
#endif

struct Worker {
    unsigned char* buf_a = nullptr;
    unsigned char* buf_b = nullptr;
    char* dirents = nullptr;
    unsigned char* text_a = nullptr; // texts left to compare, with --text
    unsigned char* text_b = nullptr;
    std::string path_a, path_b;
    std::vector<Entry> entries_a, entries_b;
    std::uint64_t pairs = 0, differing = 0, text_same = 0, bytes = 0, errors = 0;
    std::uint64_t text_bytes = 0; // left once CR and ^Z are dropped, when summing
    std::uint32_t crcs = 0;       // every CRC taken, folded, so that none is skipped
#ifdef FLOOR_URING
    Ring ring;
#endif
};

// A block of a file being listed, summed with the least work the listing
// has (the block is changed: it is not needed again): up to the first CR or
// ^Z the text is the raw bytes, so that stretch takes one CRC for both, and
// only the rest is stripped. Each block counts as a file's first, which is
// never more work than the listing does.
void sum_block(Worker& w, unsigned char* block, std::size_t count) {
#ifdef FLOOR_SUMS
    const std::size_t clean = first_dropped(block, count);
    const std::uint16_t prefix = crc16_update(clean, block, 0);
    const std::uint16_t raw = crc16_update(count - clean, block + clean, prefix);
    const std::size_t kept = clean == count ? 0 : strip_text(block + clean, count - clean);
    const std::uint16_t text = crc16_update(kept, block + clean, prefix);
    w.text_bytes += clean + kept;
    w.crcs = (w.crcs << 1 | w.crcs >> 31) ^ (std::uint32_t(raw) << 16 | text);
#else
    (void)w;
    (void)block;
    (void)count;
#endif
}

unsigned core_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

volatile std::uint32_t crcs_seen = 0; // where the folded CRCs go, unprinted

void note(Worker& w, const std::string& path, int error) {
    std::fprintf(stderr, "floor: %s: %s\n", path.c_str(), std::strerror(error));
    ++w.errors;
}

void push_tasks(WorkList& list, std::vector<Task>& tasks) {
    if (tasks.empty())
        return;
    {
        std::lock_guard<std::mutex> hold(list.lock);
        for (Task& t : tasks)
            list.tasks.push_back(std::move(t));
        list.unfinished += tasks.size();
    }
    if (tasks.size() == 1)
        list.ready.notify_one();
    else
        list.ready.notify_all();
    tasks.clear();
}

void push_task(WorkList& list, Task task) {
    std::vector<Task> one;
    one.push_back(std::move(task));
    push_tasks(list, one);
}

bool take_task(WorkList& list, Task& task) {
    std::unique_lock<std::mutex> hold(list.lock);
    list.ready.wait(hold, [&] { return !list.tasks.empty() || list.unfinished == 0; });
    if (list.tasks.empty())
        return false;
    task = std::move(list.tasks.front());
    list.tasks.pop_front();
    return true;
}

void finish_task(WorkList& list) {
    std::lock_guard<std::mutex> hold(list.lock);
    if (--list.unfinished == 0)
        list.ready.notify_all();
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + '/' + name;
}

// The files and directories of PATH (links followed), sorted by name when
// SORTED. Returns the open directory, or -1.
int list_dir(Worker& w, const std::string& path, std::vector<Entry>& out, bool sorted) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        note(w, path, errno);
        return -1;
    }
    for (;;) {
        long got = syscall(SYS_getdents64, fd, w.dirents, DIRENT_BUFFER);
        if (got < 0) {
            note(w, path, errno);
            break;
        }
        if (got == 0)
            break;
        for (long at = 0; at < got;) {
            const dirent64* d = reinterpret_cast<const dirent64*>(w.dirents + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            unsigned char type = d->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, name, &st, 0) != 0)
                    continue; // a dangling link
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_REG)
                out.push_back({name, EntryType::file});
            else if (type == DT_DIR)
                out.push_back({name, EntryType::dir});
        }
    }
    if (sorted)
        std::sort(out.begin(), out.end(),
                  [](const Entry& x, const Entry& y) { return x.name < y.name; });
    return fd;
}

void push_batches(WorkList& list, std::vector<Task>& tasks, const std::string& dir_a,
                  const std::string& dir_b, std::vector<std::string>& names) {
    if (names.empty())
        return;
    auto batch = std::make_shared<Batch>();
    batch->dir_a = dir_a;
    batch->dir_b = dir_b;
    batch->names = std::move(names);
    names.clear();
    for (std::size_t first = 0; first < batch->names.size(); first += BATCH_FILES) {
        Task t;
        t.kind = TaskKind::files;
        t.batch = batch;
        t.first = first;
        t.count = std::min(BATCH_FILES, batch->names.size() - first);
        tasks.push_back(std::move(t));
    }
    push_tasks(list, tasks);
}

void subdir_task(std::vector<Task>& tasks, const Task& parent, const std::string& name) {
    Task t;
    t.kind = TaskKind::dirs;
    t.a = join(parent.a, name);
    if (!parent.b.empty())
        t.b = join(parent.b, name);
    t.depth = parent.depth + 1;
    tasks.push_back(std::move(t));
}

void list_dirs(Worker& w, WorkList& list, const Options& o, const Task& t) {
    if (t.depth > MAX_DEPTH) {
        note(w, t.a, ELOOP);
        return;
    }
    std::vector<Task> dirs;
    std::vector<std::string> files;
    if (o.mode == Mode::list) {
        int fd = list_dir(w, t.a, w.entries_a, false);
        if (fd < 0)
            return;
        close(fd);
        for (const Entry& e : w.entries_a) {
            if (e.type == EntryType::dir)
                subdir_task(dirs, t, e.name);
            else
                files.push_back(e.name);
        }
        push_tasks(list, dirs);
        push_batches(list, dirs, t.a, std::string(), files);
        return;
    }
    int fd_a = list_dir(w, t.a, w.entries_a, true);
    if (fd_a < 0)
        return;
    int fd_b = list_dir(w, t.b, w.entries_b, true);
    if (fd_b < 0) {
        close(fd_a);
        return;
    }
    const std::vector<Entry>& ea = w.entries_a;
    const std::vector<Entry>& eb = w.entries_b;
    for (std::size_t i = 0, j = 0; i < ea.size() && j < eb.size();) {
        int order = ea[i].name.compare(eb[j].name);
        if (order < 0) {
            ++i;
            continue;
        }
        if (order > 0) {
            ++j;
            continue;
        }
        if (ea[i].type == EntryType::dir && eb[j].type == EntryType::dir) {
            subdir_task(dirs, t, ea[i].name);
        } else if (ea[i].type == EntryType::file && eb[j].type == EntryType::file) {
            if (o.mode == Mode::compare) {
                files.push_back(ea[i].name);
            } else {
                struct stat sa, sb;
                if (fstatat(fd_a, ea[i].name.c_str(), &sa, 0) != 0) {
                    note(w, join(t.a, ea[i].name), errno);
                } else if (fstatat(fd_b, eb[j].name.c_str(), &sb, 0) != 0) {
                    note(w, join(t.b, eb[j].name), errno);
                } else {
                    ++w.pairs;
                    if (sa.st_size != sb.st_size)
                        ++w.differing;
                }
            }
        }
        ++i;
        ++j;
    }
    close(fd_a);
    close(fd_b);
    push_tasks(list, dirs);
    push_batches(list, dirs, t.a, t.b, files);
}

int open_file(Worker& w, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        note(w, path, errno);
    return fd;
}

void close_files(int fd_a, int fd_b) {
    close(fd_a);
    if (fd_b >= 0)
        close(fd_b);
}

// Hands what is left of a big file (pair) past OFFSET to range tasks. False
// when it is small enough to read on here. A pair of unequal sizes differs.
// Closes the files when it returns true.
bool split(Worker& w, WorkList& list, const Options& o, int fd_a, int fd_b,
           const std::string& path_a, const std::string& path_b, std::uint64_t offset) {
    // Text runs on to the end of the pair, whatever the sizes: one thread reads it.
    if (o.threads < 2 || o.text)
        return false;
    struct stat sa, sb;
    if (fstat(fd_a, &sa) != 0) {
        note(w, path_a, errno);
        close_files(fd_a, fd_b);
        return true;
    }
    if (fd_b >= 0) {
        if (fstat(fd_b, &sb) != 0) {
            note(w, path_b, errno);
            close_files(fd_a, fd_b);
            return true;
        }
        if (sa.st_size != sb.st_size) {
            ++w.differing;
            close_files(fd_a, fd_b);
            return true;
        }
    }
    std::uint64_t size = std::uint64_t(sa.st_size);
    if (size <= offset || size - offset <= 2 * RANGE)
        return false;
    close_files(fd_a, fd_b);
    auto shared = std::make_shared<SharedFile>();
    shared->path_a = path_a;
    if (fd_b >= 0)
        shared->path_b = path_b;
    std::uint64_t ranges = (size - offset + RANGE - 1) / RANGE;
    shared->ranges_left = ranges;
    std::vector<Task> tasks;
    for (std::uint64_t at = offset; at < size; at += RANGE) {
        Task t;
        t.kind = TaskKind::range;
        t.shared = shared;
        t.offset = at;
        t.length = std::min(RANGE, size - at);
        tasks.push_back(std::move(t));
    }
    push_tasks(list, tasks);
    return true;
}

#ifdef FLOOR_X86
// KEEP[m]: the indices of the bytes of an 8-byte group that drop mask m
// leaves, in order; 0x80 (a zero byte) past them.
constexpr std::array<std::uint64_t, 256> make_keep() {
    std::array<std::uint64_t, 256> keep{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t indices = 0x8080808080808080u;
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (!(m >> j & 1)) {
                indices &= ~(std::uint64_t(0xFF) << (8 * k));
                indices |= std::uint64_t(j) << (8 * k);
                ++k;
            }
        }
        keep[m] = indices;
    }
    return keep;
}
constexpr std::array<std::uint64_t, 256> KEEP = make_keep();

// 16 bytes at a time, each half packed by one shuffle: no branch on the data.
__attribute__((target("ssse3,popcnt"))) std::size_t
strip_text_ssse3(unsigned char* dst, const unsigned char* src, std::size_t n) {
    unsigned char* out = dst;
    const __m128i cr = _mm_set1_epi8(char(CR)), sub = _mm_set1_epi8(char(SUB));
    for (std::size_t at = 0; at < n; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
        unsigned drop = unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, sub))));
        if (n - at < 16)
            drop |= 0xFFFFu << (n - at) & 0xFFFFu; // past the end: dropped too
        unsigned low = drop & 0xFF, high = drop >> 8;
        __m128i keep_low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&KEEP[low]));
        __m128i keep_high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&KEEP[high]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, keep_low));
        out += 8 - __builtin_popcount(low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(_mm_srli_si128(v, 8), keep_high));
        out += 8 - __builtin_popcount(high);
    }
    return std::size_t(out - dst);
}

// 256 bytes at a time: copied as they are when none is dropped (text with LF
// line ends), else packed by vpcompressb 64 bytes at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t
strip_text_avx512(unsigned char* dst, const unsigned char* src, std::size_t n) {
    constexpr unsigned GROUP = 4;
    unsigned char* out = dst;
    const __m512i cr = _mm512_set1_epi8(char(CR)), sub = _mm512_set1_epi8(char(SUB));
    std::size_t at = 0;
    for (; n - at >= 64 * GROUP; at += 64 * GROUP) {
        __m512i v[GROUP];
        std::uint64_t drop[GROUP], any = 0;
        for (unsigned i = 0; i < GROUP; ++i) {
            v[i] = _mm512_loadu_si512(src + at + 64 * i);
            drop[i] = _mm512_cmpeq_epi8_mask(v[i], cr) | _mm512_cmpeq_epi8_mask(v[i], sub);
            any |= drop[i];
        }
        for (unsigned i = 0; i < GROUP; ++i) {
            if (any == 0) {
                _mm512_storeu_si512(out, v[i]);
                out += 64;
            } else {
                _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~drop[i], v[i]));
                out += 64 - __builtin_popcountll(drop[i]);
            }
        }
    }
    for (; at < n; at += 64) {
        std::uint64_t present = n - at >= 64 ? ~0ull : (1ull << (n - at)) - 1;
        __m512i v = _mm512_maskz_loadu_epi8(present, src + at);
        std::uint64_t keep =
            ~(_mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, sub)) & present;
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, v));
        out += __builtin_popcountll(keep);
    }
    return std::size_t(out - dst);
}
#endif

// Copies src[0..n) to dst without CR and ^Z; returns the bytes written. Both
// buffers have STRIP_SLACK bytes to spare past their ends.
std::size_t strip_text(unsigned char* dst, const unsigned char* src, std::size_t n) {
#ifdef FLOOR_X86
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
        return strip_text_avx512(dst, src, n);
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"))
        return strip_text_ssse3(dst, src, n);
#endif
    unsigned char* out = dst;
    for (std::size_t i = 0; i < n; ++i) {
        *out = src[i];
        out += src[i] != CR && src[i] != SUB;
    }
    return std::size_t(out - dst);
}

// One side of a pair compared as text: what is stripped but not yet compared.
struct TextSide {
    int fd;
    unsigned char* block;
    unsigned char* text;
    std::size_t held;
    std::uint64_t offset; // of the next read
    bool ended;
};

bool fill_text(Worker& w, TextSide& s, const std::string& path) {
    ssize_t got = pread(s.fd, s.block, BLOCK, off_t(s.offset));
    if (got < 0) {
        note(w, path, errno);
        return false;
    }
    w.bytes += std::uint64_t(got);
    s.offset += std::uint64_t(got);
    s.ended = std::size_t(got) < BLOCK;
    s.held += strip_text(s.text + s.held, s.block, std::size_t(got));
    return true;
}

// Whether the texts of a pair, CR and ^Z removed, are the same, the pair being
// equal byte for byte up to OFFSET; the worker's blocks hold what was read
// from there. Reads both files to their ends unless the texts part.
bool same_text(Worker& w, int fd_a, int fd_b, const std::string& path_a, const std::string& path_b,
               std::uint64_t offset, std::size_t got_a, std::size_t got_b, bool& failed) {
    TextSide a{fd_a, w.buf_a, w.text_a, 0, offset + got_a, got_a < BLOCK};
    TextSide b{fd_b, w.buf_b, w.text_b, 0, offset + got_b, got_b < BLOCK};
    a.held = strip_text(a.text, a.block, got_a);
    b.held = strip_text(b.text, b.block, got_b);
    failed = false;
    for (;;) {
        std::size_t n = std::min(a.held, b.held);
        if (std::memcmp(a.text, b.text, n) != 0)
            return false;
        a.held -= n;
        b.held -= n;
        std::memmove(a.text, a.text + n, a.held);
        std::memmove(b.text, b.text + n, b.held);
        if ((a.ended && a.held == 0 && b.held > 0) || (b.ended && b.held == 0 && a.held > 0))
            return false;
        if (a.ended && b.ended)
            return a.held == b.held;
        // One side is empty now: at most a block is held, a block more fits.
        if (!a.ended && a.held < BLOCK && !fill_text(w, a, path_a))
            break;
        if (!b.ended && b.held < BLOCK && !fill_text(w, b, path_b))
            break;
    }
    failed = true;
    return false;
}

// Reads a pair from OFFSET on until the first difference, or one file to its end.
void read_files(Worker& w, WorkList& list, const Options& o, const std::string& path_a,
                const std::string& path_b, std::uint64_t offset, bool counted) {
    bool pair = o.mode == Mode::compare;
    int fd_a = open_file(w, path_a);
    if (fd_a < 0)
        return;
    int fd_b = -1;
    if (pair) {
        fd_b = open_file(w, path_b);
        if (fd_b < 0) {
            close(fd_a);
            return;
        }
    }
    if (!counted)
        ++w.pairs;
    if (offset > 0 && split(w, list, o, fd_a, fd_b, path_a, path_b, offset))
        return;
    for (;;) {
        ssize_t got_a = pread(fd_a, w.buf_a, BLOCK, off_t(offset));
        if (got_a < 0) {
            note(w, path_a, errno);
            break;
        }
        w.bytes += std::uint64_t(got_a);
        if (!pair)
            sum_block(w, w.buf_a, std::size_t(got_a));
        if (pair) {
            ssize_t got_b = pread(fd_b, w.buf_b, BLOCK, off_t(offset));
            if (got_b < 0) {
                note(w, path_b, errno);
                break;
            }
            w.bytes += std::uint64_t(got_b);
            if (got_a != got_b || std::memcmp(w.buf_a, w.buf_b, std::size_t(got_a)) != 0) {
                bool failed = false;
                if (o.text && same_text(w, fd_a, fd_b, path_a, path_b, offset, std::size_t(got_a),
                                        std::size_t(got_b), failed))
                    ++w.text_same;
                else if (!failed)
                    ++w.differing;
                break;
            }
        }
        if (std::size_t(got_a) < BLOCK)
            break;
        offset += BLOCK;
        if (offset == BLOCK && split(w, list, o, fd_a, fd_b, path_a, path_b, offset))
            return;
    }
    close_files(fd_a, fd_b);
}

void read_range(Worker& w, const Task& t) {
    SharedFile& s = *t.shared;
    int fd_a = open(s.path_a.c_str(), O_RDONLY | O_CLOEXEC);
    int fd_b = s.path_b.empty() ? -1 : open(s.path_b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_a < 0 || (!s.path_b.empty() && fd_b < 0))
        s.failed = true;
    std::uint64_t end = t.offset + t.length;
    for (std::uint64_t at = t.offset; at < end && !s.differs && !s.failed; at += BLOCK) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(BLOCK, end - at));
        ssize_t got_a = pread(fd_a, w.buf_a, want, off_t(at));
        if (got_a < 0) {
            s.failed = true;
            break;
        }
        w.bytes += std::uint64_t(got_a);
        if (fd_b < 0)
            sum_block(w, w.buf_a, std::size_t(got_a));
        if (fd_b >= 0) {
            ssize_t got_b = pread(fd_b, w.buf_b, want, off_t(at));
            if (got_b < 0) {
                s.failed = true;
                break;
            }
            w.bytes += std::uint64_t(got_b);
            if (got_a != got_b || std::memcmp(w.buf_a, w.buf_b, std::size_t(got_a)) != 0)
                s.differs = true;
        }
        if (std::size_t(got_a) < want)
            break; // the file shrank
    }
    if (fd_a >= 0)
        close(fd_a);
    if (fd_b >= 0)
        close(fd_b);
    if (s.ranges_left.fetch_sub(1) == 1) {
        if (s.differs)
            ++w.differing;
        if (s.failed) {
            std::fprintf(stderr, "floor: a read of a big file failed\n");
            ++w.errors;
        }
    }
}

#ifdef FLOOR_URING
// A ring per thread with a table of URING_FILES direct descriptors: each file
// is opened into its slot of the table and read by one linked request.
bool ring_start(Ring& r, std::string& why) {
    io_uring_params p;
    std::memset(&p, 0, sizeof p);
    p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int rc = io_uring_queue_init_params(URING_ENTRIES, &r.ring, &p);
    if (rc < 0)
        rc = io_uring_queue_init(URING_ENTRIES, &r.ring, 0); // an older kernel
    if (rc < 0) {
        why = std::string("io_uring_queue_init: ") + std::strerror(-rc);
        return false;
    }
    rc = io_uring_register_files_sparse(&r.ring, URING_FILES);
    if (rc < 0) {
        why = std::string("io_uring_register_files_sparse: ") + std::strerror(-rc);
        io_uring_queue_exit(&r.ring);
        return false;
    }
    io_uring_probe* probe = io_uring_get_probe_ring(&r.ring);
    bool ops = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
               io_uring_opcode_supported(probe, IORING_OP_READ) &&
               io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe)
        io_uring_free_probe(probe);
    if (!ops) {
        why = "no openat, read or close operation";
        io_uring_queue_exit(&r.ring);
        return false;
    }
    r.buffers = static_cast<unsigned char*>(std::aligned_alloc(PAGE, URING_FILES * BLOCK));
    r.slots.assign(URING_FILES, RingSlot());
    r.ready = true;
    return true;
}

void ring_stop(Ring& r) {
    if (!r.ready)
        return;
    io_uring_queue_exit(&r.ring);
    std::free(r.buffers);
    r.ready = false;
}

io_uring_sqe* next_sqe(Ring& r) {
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    while (!sqe) {
        io_uring_submit(&r.ring);
        sqe = io_uring_get_sqe(&r.ring);
    }
    return sqe;
}

std::uint64_t ring_tag(unsigned slot, unsigned side) {
    return std::uint64_t(slot) * 2 + side;
}

// Slot SLOT of a batch (a pair takes two slots, SLOT and SLOT + 1).
void ring_open(Ring& r, unsigned slot, unsigned sides) {
    RingSlot& s = r.slots[slot];
    s.busy = true;
    s.closing = false;
    s.pending = int(2 * sides);
    for (unsigned side = 0; side < sides; ++side) {
        unsigned index = slot + side;
        s.opened[side] = false;
        s.open_error[side] = 0;
        s.got[side] = 0;
        io_uring_sqe* open = next_sqe(r);
        io_uring_prep_openat_direct(open, AT_FDCWD, s.path[side].c_str(), O_RDONLY, 0, index);
        open->flags |= IOSQE_IO_LINK;
        io_uring_sqe_set_data64(open, ring_tag(slot, side) << 1);
        io_uring_sqe* read = next_sqe(r);
        io_uring_prep_read(read, int(index), r.buffers + std::size_t(index) * BLOCK, BLOCK, 0);
        read->flags |= IOSQE_FIXED_FILE;
        io_uring_sqe_set_data64(read, ring_tag(slot, side) << 1 | 1);
    }
}

// Both reads of a slot are in: judge, count, queue the closes.
void ring_judge(Worker& w, WorkList& list, unsigned slot, unsigned sides) {
    Ring& r = w.ring;
    RingSlot& s = r.slots[slot];
    bool ok = true;
    for (unsigned side = 0; side < sides && ok; ++side) {
        if (s.open_error[side]) {
            note(w, s.path[side], s.open_error[side]);
            ok = false;
        } else if (s.got[side] < 0) {
            note(w, s.path[side], -s.got[side]);
            ok = false;
        }
    }
    if (ok) {
        ++w.pairs;
        w.bytes += std::uint64_t(s.got[0]) + (sides == 2 ? std::uint64_t(s.got[1]) : 0);
        if (sides == 1)
            sum_block(w, r.buffers + std::size_t(slot) * BLOCK, std::size_t(s.got[0]));
        bool differs = sides == 2 && (s.got[0] != s.got[1] ||
                                      std::memcmp(r.buffers + std::size_t(slot) * BLOCK,
                                                  r.buffers + std::size_t(slot + 1) * BLOCK,
                                                  std::size_t(s.got[0])) != 0);
        if (differs) {
            ++w.differing;
        } else if (std::size_t(s.got[0]) == BLOCK) {
            // More than one block: the plain path reads the rest, in ranges if big.
            Task t;
            t.kind = TaskKind::tail;
            t.a = s.path[0];
            t.b = sides == 2 ? s.path[1] : std::string();
            t.offset = BLOCK;
            push_task(list, std::move(t));
        }
    }
    s.closing = true;
    s.pending = 0;
    for (unsigned side = 0; side < sides; ++side) {
        if (!s.opened[side])
            continue;
        io_uring_sqe* close = next_sqe(r);
        io_uring_prep_close_direct(close, slot + side);
        io_uring_sqe_set_data64(close, ring_tag(slot, side) << 1);
        ++s.pending;
    }
    if (s.pending == 0)
        s.busy = false;
}

void ring_files(Worker& w, WorkList& list, const Options& o, const Task& t) {
    Ring& r = w.ring;
    const Batch& b = *t.batch;
    unsigned sides = o.mode == Mode::compare ? 2 : 1;
    std::size_t next = t.first, end = t.first + t.count;
    for (;;) {
        unsigned busy = 0;
        for (unsigned slot = 0; slot < URING_FILES; slot += sides) {
            RingSlot& s = r.slots[slot];
            if (!s.busy && next < end) {
                s.path[0] = join(b.dir_a, b.names[next]);
                if (sides == 2)
                    s.path[1] = join(b.dir_b, b.names[next]);
                ++next;
                ring_open(r, slot, sides);
            }
            busy += s.busy ? 1 : 0;
        }
        if (busy == 0)
            break;
        int rc = io_uring_submit_and_wait(&r.ring, 1);
        if (rc < 0 && rc != -EINTR && rc != -EAGAIN && rc != -EBUSY) {
            std::fprintf(stderr, "floor: io_uring_submit_and_wait: %s\n", std::strerror(-rc));
            std::exit(2);
        }
        unsigned head, seen = 0;
        io_uring_cqe* cqe;
        io_uring_for_each_cqe(&r.ring, head, cqe) {
            ++seen;
            std::uint64_t tag = io_uring_cqe_get_data64(cqe);
            bool is_read = tag & 1;
            unsigned side = unsigned(tag >> 1) % 2, slot = unsigned(tag >> 1) / 2;
            RingSlot& s = r.slots[slot];
            if (s.closing) {
                if (--s.pending == 0)
                    s.busy = false;
                continue;
            }
            if (is_read) {
                s.got[side] = cqe->res;
            } else if (cqe->res < 0) {
                s.open_error[side] = -cqe->res;
            } else {
                s.opened[side] = true;
            }
            if (--s.pending == 0)
                ring_judge(w, list, slot, sides);
        }
        io_uring_cq_advance(&r.ring, seen);
    }
}
#endif

void plain_files(Worker& w, WorkList& list, const Options& o, const Task& t) {
    const Batch& b = *t.batch;
    for (std::size_t i = t.first; i < t.first + t.count; ++i) {
        w.path_a = join(b.dir_a, b.names[i]);
        if (o.mode == Mode::compare)
            w.path_b = join(b.dir_b, b.names[i]);
        read_files(w, list, o, w.path_a, w.path_b, 0, false);
    }
}

void run_worker(Worker& w, WorkList& list, const Options& o) {
    // One table of descriptors for all threads makes every open and close
    // take its lock: with 16 threads on small files that alone can take 3 or 4
    // times the time of the reads.
    if (!o.shared_fds && o.threads > 1 && unshare(CLONE_FILES) != 0)
        std::fprintf(stderr, "floor: unshare(CLONE_FILES): %s\n", std::strerror(errno));
    // A page to spare past each buffer: stripping text reads a little past the block.
    w.buf_a = static_cast<unsigned char*>(std::aligned_alloc(PAGE, BLOCK + PAGE));
    w.buf_b = static_cast<unsigned char*>(std::aligned_alloc(PAGE, BLOCK + PAGE));
    w.dirents = static_cast<char*>(std::aligned_alloc(PAGE, DIRENT_BUFFER));
    if (o.text) {
        w.text_a = static_cast<unsigned char*>(std::aligned_alloc(PAGE, 2 * BLOCK + PAGE));
        w.text_b = static_cast<unsigned char*>(std::aligned_alloc(PAGE, 2 * BLOCK + PAGE));
    }
    bool uring = false;
#ifdef FLOOR_URING
    std::string why;
    if (o.uring) {
        uring = ring_start(w.ring, why);
        if (!uring)
            std::fprintf(stderr, "floor: io_uring: %s; plain system calls in this thread\n",
                         why.c_str());
    }
#endif
    Task t;
    while (take_task(list, t)) {
        switch (t.kind) {
        case TaskKind::dirs:
            list_dirs(w, list, o, t);
            break;
        case TaskKind::files:
#ifdef FLOOR_URING
            if (uring) {
                ring_files(w, list, o, t);
                break;
            }
#endif
            plain_files(w, list, o, t);
            break;
        case TaskKind::tail:
            read_files(w, list, o, t.a, t.b, t.offset, true);
            break;
        case TaskKind::range:
            read_range(w, t);
            break;
        }
        t = Task();
        finish_task(list);
    }
#ifdef FLOOR_URING
    ring_stop(w.ring);
#endif
    (void)uring;
    std::free(w.buf_a);
    std::free(w.buf_b);
    std::free(w.dirents);
    std::free(w.text_a);
    std::free(w.text_b);
}

#ifdef FLOOR_URING
// Whether this kernel lets this process use io_uring as the workers do.
bool uring_usable(std::string& why) {
    Ring r;
    if (!ring_start(r, why))
        return false;
    ring_stop(r);
    return true;
}
#endif

int usage() {
    std::fprintf(stderr,
                 "usage: floor compare [--threads N] [--uring | --text] [--shared-fds] DIR1 DIR2\n"
                 "       floor sizes [--threads N] [--shared-fds] DIR1 DIR2\n"
                 "       floor list [--threads N] [--uring] [--shared-fds] DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    Options o;
    std::string mode = argv[1];
    if (mode == "compare")
        o.mode = Mode::compare;
    else if (mode == "sizes")
        o.mode = Mode::sizes;
    else if (mode == "list")
        o.mode = Mode::list;
    else
        return usage();
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            o.threads = unsigned(std::strtoul(argv[++i], nullptr, 10));
            if (o.threads == 0)
                return usage();
        } else if (arg == "--uring" && o.mode != Mode::sizes) {
            o.uring = true;
        } else if (arg == "--shared-fds") {
            o.shared_fds = true;
        } else if (arg == "--text" && o.mode == Mode::compare) {
            o.text = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            paths.push_back(arg);
        }
    }
    // The ring reads first blocks only; text needs the whole of a differing pair.
    if (paths.size() != (o.mode == Mode::list ? 1u : 2u) || (o.text && o.uring))
        return usage();
    o.a = paths[0];
    if (paths.size() == 2)
        o.b = paths[1];
    if (o.threads == 0)
        o.threads = core_count();
    if (o.uring) {
#ifdef FLOOR_URING
        std::string why;
        if (!uring_usable(why)) {
            std::fprintf(stderr, "floor: no io_uring here (%s): plain system calls\n", why.c_str());
            o.uring = false;
        }
#else
        std::fprintf(stderr, "floor: built without liburing: plain system calls\n");
        o.uring = false;
#endif
    }

    WorkList list;
    Task top;
    top.kind = TaskKind::dirs;
    top.a = o.a;
    top.b = o.b;
    push_task(list, std::move(top));
    std::vector<Worker> workers(o.threads);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < o.threads; ++i)
        threads.emplace_back(run_worker, std::ref(workers[i]), std::ref(list), std::cref(o));
    run_worker(workers[0], list, o);
    for (std::thread& t : threads)
        t.join();

    std::uint64_t pairs = 0, differing = 0, text_same = 0, bytes = 0, errors = 0;
    for (const Worker& w : workers) {
        pairs += w.pairs;
        differing += w.differing;
        text_same += w.text_same;
        bytes += w.bytes;
        errors += w.errors;
        crcs_seen = crcs_seen ^ w.crcs;
    }
    if (o.mode == Mode::list)
        std::printf("files %llu, bytes %llu\n", (unsigned long long)pairs,
                    (unsigned long long)bytes);
    else if (o.mode == Mode::sizes)
        std::printf("pairs %llu, differing %llu\n", (unsigned long long)pairs,
                    (unsigned long long)differing);
    else if (o.text)
        std::printf("pairs %llu, differing %llu, text-same %llu, bytes %llu\n",
                    (unsigned long long)pairs, (unsigned long long)differing,
                    (unsigned long long)text_same, (unsigned long long)bytes);
    else
        std::printf("pairs %llu, differing %llu, bytes %llu\n", (unsigned long long)pairs,
                    (unsigned long long)differing, (unsigned long long)bytes);
    if (errors) {
        std::fprintf(stderr, "floor: %llu errors\n", (unsigned long long)errors);
        return 2;
    }
    return 0;
}
