// The content kernels against their portable paths, on this machine: the
// CRC-16, strip_text and the search for the first difference, each on every
// path the processor supports, on blocks of the size the tool reads. Prints
// MB/s and the ratio to the portable path, all from the same run.
//
//   kernels [SECONDS]   time each case for about SECONDS (default 0.3)
#include "content/crc16.h"
#include "content/crc16_detail.h"
#include "content/first_difference.h"
#include "content/first_difference_detail.h"
#include "content/strip_text.h"
#include "content/strip_text_detail.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t BLOCK = 8192;
constexpr std::size_t BLOCKS = 64; // 512 KiB: in the cache, as a block just read is

struct Data {
    const char* name;
    std::vector<unsigned char> bytes;
};

std::vector<unsigned char> make_data(int kind, std::mt19937_64& rng) {
    std::vector<unsigned char> out(BLOCK * BLOCKS);
    std::size_t line_left = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto b = static_cast<unsigned char>(rng());
        if (kind > 0) { // text: printable lines, LF or CR LF ends
            if (line_left == 0) {
                if (kind == 2 && i + 1 < out.size()) {
                    out[i++] = 0x0D;
                }
                b = 0x0A;
                line_left = rng() % 80;
            } else {
                b = static_cast<unsigned char>(0x20 + rng() % 95);
                --line_left;
            }
        }
        out[i] = b;
    }
    return out;
}

volatile std::size_t sink;

// Best bytes per second of a few rounds, each running body over all blocks
// until about seconds / 5 have passed.
template <class Body> double measure(double seconds, std::size_t bytes_per_pass, Body body) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        std::size_t passes = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            body();
            ++passes;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds / 5);
        best = std::max(best, static_cast<double>(passes * bytes_per_pass) / elapsed);
    }
    return best;
}

void print_row(const char* kernel, const char* data, const char* path, double rate,
               double portable) {
    std::printf("%-18s %-10s %-10s %10.0f %8.2f\n", kernel, data, path, rate / 1e6,
                rate / portable);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    std::mt19937_64 rng(20251220);
    std::vector<Data> data;
    data.push_back({"binary", make_data(0, rng)});
    data.push_back({"LF text", make_data(1, rng)});
    data.push_back({"CRLF text", make_data(2, rng)});
    const std::size_t total = BLOCK * BLOCKS;

    struct CrcPath {
        Crc16Path path;
        const char* name;
    };
    const CrcPath crc_paths[] = {{Crc16Path::PORTABLE, "portable"},
                                 {Crc16Path::CLMUL, "clmul"},
                                 {Crc16Path::VCLMUL, "vclmul"},
                                 {Crc16Path::VCLMUL_256, "vclmul_256"},
                                 {Crc16Path::PMULL, "pmull"}};
    struct StripPathName {
        StripPath path;
        const char* name;
    };
    const StripPathName strip_paths[] = {{StripPath::PORTABLE, "portable"},
                                         {StripPath::AVX2, "avx2"},
                                         {StripPath::AVX512, "avx512"},
                                         {StripPath::NEON, "neon"}};
    struct DifferencePathName {
        DifferencePath path;
        const char* name;
    };
    const DifferencePathName difference_paths[] = {{DifferencePath::PORTABLE, "portable"},
                                                   {DifferencePath::NEON, "neon"}};

    std::printf("8 KiB blocks, %zu KiB of each kind; MB/s and x portable\n\n", total / 1024);
    std::printf("%-18s %-10s %-10s %10s %8s\n", "kernel", "data", "path", "MB/s", "ratio");

    // The CRC's speed does not depend on the bytes.
    {
        const Data& d = data.front();
        double portable = 0;
        for (const CrcPath& p : crc_paths) {
            if (!crc16_path_supported(p.path)) {
                continue;
            }
            double rate = measure(seconds, total, [&] {
                std::uint16_t crc = 0;
                for (std::size_t b = 0; b < BLOCKS; ++b) {
                    crc = crc16_update_with(p.path, BLOCK, d.bytes.data() + b * BLOCK, crc);
                }
                sink = crc;
            });
            portable = p.path == Crc16Path::PORTABLE ? rate : portable;
            print_row("crc16", d.name, p.name, rate, portable);
        }
    }

    // strip_text works in place: each pass strips a fresh copy, and the time of the copy
    // alone, measured here too, is taken off.
    std::vector<unsigned char> work(total);
    for (const Data& d : data) {
        const double copy_rate = measure(seconds, total, [&] {
            std::memcpy(work.data(), d.bytes.data(), total);
            sink = work[total / 2];
        });
        double portable = 0;
        for (const StripPathName& p : strip_paths) {
            if (!strip_path_supported(p.path)) {
                continue;
            }
            double with_copy = measure(seconds, total, [&] {
                std::memcpy(work.data(), d.bytes.data(), total);
                std::size_t kept = 0;
                for (std::size_t b = 0; b < BLOCKS; ++b) {
                    kept += strip_text_with(p.path, work.data() + b * BLOCK, BLOCK);
                }
                sink = kept;
            });
            double per_byte = 1 / with_copy - 1 / copy_rate;
            double rate = per_byte > 0 ? 1 / per_byte : with_copy;
            portable = p.path == StripPath::PORTABLE ? rate : portable;
            print_row("strip_text", d.name, p.name, rate, portable);
        }
    }

    // Two equal copies: every block is compared to its end, as equal files are.
    {
        const Data& d = data.front();
        const std::vector<unsigned char> twin = d.bytes;
        double portable = 0;
        for (const DifferencePathName& p : difference_paths) {
            if (!difference_path_supported(p.path)) {
                continue;
            }
            double rate = measure(seconds, total, [&] {
                std::size_t at = 0;
                for (std::size_t b = 0; b < BLOCKS; ++b) {
                    at += first_difference_with(p.path, d.bytes.data() + b * BLOCK,
                                                twin.data() + b * BLOCK, BLOCK);
                }
                sink = at;
            });
            portable = p.path == DifferencePath::PORTABLE ? rate : portable;
            print_row("first_difference", "equal", p.name, rate, portable);
        }
    }
    return 0;
}
