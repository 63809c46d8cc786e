// gen: the workloads of bench/run. Deterministic bytes from a seed
// (xoshiro256**, seeded by splitmix64) and a parallel reader for the read floor
// of the 1 GiB pair.
//
//   gen file PATH SIZE SEED                     a file of SIZE random bytes
//   gen tree DIR NDIRS NFILES MAXSIZE SEED      NFILES files of 0..MAXSIZE bytes in NDIRS
//   directories gen read NTHREADS FILE...                   every file read by NTHREADS threads at
//   once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

static uint64_t st[4];
static uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
static inline uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}
static inline uint64_t next() {
    uint64_t r = rotl(st[1] * 5, 7) * 9, t = st[1] << 17;
    st[2] ^= st[0];
    st[3] ^= st[1];
    st[1] ^= st[2];
    st[0] ^= st[3];
    st[2] ^= t;
    st[3] = rotl(st[3], 45);
    return r;
}
static void fill(unsigned char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t r = next();
        std::memcpy(p + i, &r, 8);
    }
    if (i < n) {
        uint64_t r = next();
        std::memcpy(p + i, &r, n - i);
    }
}
static std::vector<unsigned char> buf(1 << 20);
static void write_file(const std::string& path, uint64_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    while (size) {
        size_t n = size < buf.size() ? size_t(size) : buf.size();
        fill(buf.data(), n);
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            std::perror(path.c_str());
            std::exit(1);
        }
        size -= n;
    }
    if (std::fclose(f)) {
        std::perror(path.c_str());
        std::exit(1);
    }
}
static void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755)) {
        std::perror(path.c_str());
        std::exit(1);
    }
}
// Threads started together, thread t reading the t-th of n equal parts of
// every file with pread: how fast the files can be read at all.
static int read_files(int n, int nfiles, char** names) {
    std::vector<int> fds;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < nfiles; ++i) {
        int fd = open(names[i], O_RDONLY);
        struct stat s;
        if (fd < 0 || fstat(fd, &s)) {
            std::perror(names[i]);
            return 1;
        }
        fds.push_back(fd);
        sizes.push_back(uint64_t(s.st_size));
    }
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char> b(1 << 20);
            for (size_t f = 0; f < fds.size(); ++f) {
                uint64_t at = sizes[f] * t / n, end = sizes[f] * (t + 1) / n;
                while (at < end) {
                    ssize_t got =
                        pread(fds[f], b.data(), std::min<uint64_t>(b.size(), end - at), off_t(at));
                    if (got <= 0) {
                        failed = true;
                        return;
                    }
                    at += uint64_t(got);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    if (failed)
        std::fprintf(stderr, "read error\n");
    return failed ? 1 : 0;
}
int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "read")) // read NTHREADS FILE...
        return read_files(std::atoi(argv[2]), argc - 3, argv + 3);
    if (argc == 5 && !std::strcmp(argv[1], "file")) { // file PATH SIZE SEED
        uint64_t s = std::strtoull(argv[4], nullptr, 10);
        for (auto& x : st)
            x = splitmix(s);
        write_file(argv[2], std::strtoull(argv[3], nullptr, 10));
        return 0;
    }
    if (argc == 7 && !std::strcmp(argv[1], "tree")) { // tree DIR NDIRS NFILES MAXSIZE SEED
        std::string root = argv[2];
        long ndirs = std::atol(argv[3]), nfiles = std::atol(argv[4]);
        uint64_t maxsize = std::strtoull(argv[5], nullptr, 10);
        uint64_t s = std::strtoull(argv[6], nullptr, 10);
        for (auto& x : st)
            x = splitmix(s);
        make_dir(root);
        char name[64];
        long file = 0;
        for (long d = 0; d < ndirs; ++d) {
            std::snprintf(name, sizeof name, "/d%04ld", d);
            std::string dir = root + name;
            make_dir(dir);
            long count = nfiles / ndirs + (d < nfiles % ndirs ? 1 : 0);
            for (long i = 0; i < count; ++i, ++file) {
                std::snprintf(name, sizeof name, "/f%06ld.bin", file);
                write_file(dir + name, next() % (maxsize + 1));
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: gen file PATH SIZE SEED | gen tree DIR NDIRS NFILES MAXSIZE SEED "
                         "| gen read NTHREADS FILE...\n");
    return 2;
}
