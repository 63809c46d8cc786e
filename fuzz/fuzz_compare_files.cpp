// The file comparison on two generated files: its verdict must be the one the
// verdict rules give, computed here the plain way on the whole byte streams.
//
// Input: [piece work] then two-byte operations, each appending a run to one or
// both streams. The first byte decides whether the raw reading is spread over
// pieces, as the engine does for large files on its workers, here in order
// and with small sizes: bits 0-1 zero for one pass, bits 2-3 the smallest
// size that is spread (0, 1, BLOCK_SIZE, the read piece), bits 4-7 the piece
// size (4,096 plus a multiple of 24,571).
// The operations:
//   byte 0, bits 0-1: the first stream (1), the second (2) or both (0, 3);
//   bits 2-4: the byte, from CR LF ^Z a b A, CR LF pairs, or byte 1 itself once;
//   bits 5-7: how byte 1 gives the count: 1-256 (0-2), 16-4096 (3),
//   512-131072 (4), 4096-1 MiB (5), up to the next multiple of BLOCK_SIZE plus
//   or minus byte 1 (6), the same for the read piece (7).
// A stream stops growing past two read pieces and two blocks. Both streams
// mostly grow together, so they differ only here and there, and runs land on
// either side of the block and read-piece boundaries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "content/compare_files.h"
#include "content/strip_text.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t READ_PIECE = 16 * BLOCK_SIZE; // what the comparison reads at a time
constexpr std::size_t MAX_STREAM = 2 * READ_PIECE + 2 * BLOCK_SIZE; // past two pieces

std::string dos_path(const fs::path& path) {
    std::string dos = "C:" + path.string();
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

fs::path scratch_base() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
}

// The comparison reads files through the host layer: the streams are written
// to two files in a memory-backed directory, made once for the process and
// removed at its exit (a crash leaves it behind).
struct Scratch {
    fs::path dir;
    fs::path file1;
    fs::path file2;
    std::string dos1;
    std::string dos2;

    Scratch() {
        std::string pattern = (scratch_base() / "vemro-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = fs::canonical(pattern); // the DOS path must not pass through a link
        file1 = dir / "one";
        file2 = dir / "two";
        dos1 = dos_path(file1);
        dos2 = dos_path(file2);
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(dir, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

const Scratch& scratch() {
    static const Scratch s;
    return s;
}

void write_stream(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::perror("writing a stream");
        std::abort();
    }
}

// How the raw reading is spread over pieces, as the engine spreads a large
// pair over its workers: the equal start piece by piece, then the one pass
// from there.
struct PieceWork {
    bool in_pieces = false;
    std::int64_t min_size = 0; // smaller files are read in one pass
    std::int64_t piece_size = 4096;
};

PieceWork piece_work(unsigned char byte) {
    static const std::int64_t MIN_SIZES[] = {0, 1, BLOCK_SIZE, READ_PIECE};
    PieceWork work;
    work.in_pieces = (byte & 3) != 0;
    work.min_size = MIN_SIZES[(byte >> 2) & 3];
    work.piece_size = 4096 + std::int64_t{24571} * (byte >> 4);
    return work;
}

Verdict compare_in_pieces(const std::string& path1, const std::string& path2, PieceWork work) {
    FileHandle file1;
    FileHandle file2;
    HostError error;
    if (!open_file(path1, file1, error) || !open_file(path2, file2, error)) {
        fail("an open", {{"reason", error.reason}});
    }
    static std::vector<unsigned char> one(READ_PIECE);
    static std::vector<unsigned char> two(READ_PIECE);
    const ReadBuffers buffers{one.data(), two.data()};
    Verdict verdict = VERDICT_UNREADABLE;
    bool decided = false;
    if (file1.size >= work.min_size && file2.size >= work.min_size) {
        const std::int64_t common = std::min(file1.size, file2.size);
        std::int64_t equal = 0;
        for (std::int64_t start = 0; start < common; start += work.piece_size) {
            const std::int64_t end = std::min(start + work.piece_size, common);
            equal = equal_through(file1, file2, start, end, buffers, nullptr);
            if (equal < end) {
                break;
            }
        }
        if (equal == file1.size && equal == file2.size) {
            verdict = VERDICT_SAME;
            decided = true;
        }
        file1.position = equal;
        file2.position = equal;
    }
    if (!decided) {
        ReadFailure failure;
        verdict = compare_open_files(file1, file2, failure, buffers);
        if (failure.side != 0) {
            fail("a read", {{"reason", failure.reason}});
        }
    }
    close_file(file1);
    close_file(file2);
    return verdict;
}

// The one call of the comparison, kept apart because its entry point changes
// with the engine. Two readable files give no notice.
Verdict compare_paths(const std::string& path1, const std::string& path2, PieceWork work) {
    if (work.in_pieces) {
        return compare_in_pieces(path1, path2, work);
    }
    HeldNotices held;
    const Verdict verdict = compare_files(path1, path2, held);
    if (held.count != 0 || !held.text.empty()) {
        fail("a notice", {{"notices", held.text}});
    }
    return verdict;
}

FUZZ_UNTRACED std::string stripped(const std::string& bytes) {
    std::string kept(bytes.size(), '\0');
    std::size_t n = 0;
    for (char c : bytes) {
        if (c != '\x0D' && c != '\x1A') {
            kept[n++] = c;
        }
    }
    kept.resize(n);
    return kept;
}

FUZZ_UNTRACED Verdict reference_verdict(const std::string& one, const std::string& two) {
    if (one == two) {
        return VERDICT_SAME;
    }
    return stripped(one) == stripped(two) ? VERDICT_TEXT_SAME : VERDICT_DIFFERENT;
}

// The count that takes a stream of length at to the next multiple of step,
// moved by a signed delta.
std::size_t to_boundary(std::size_t at, std::size_t step, unsigned char delta) {
    std::size_t target = (at / step + 1) * step;
    std::size_t moved = target + static_cast<std::size_t>(static_cast<signed char>(delta));
    return moved > at ? moved - at : 0;
}

FUZZ_UNTRACED void append_run(std::string& stream, unsigned symbol, std::size_t count,
                              unsigned char arg) {
    static const char SYMBOLS[] = {'\x0D', '\x0A', '\x1A', 'a', 'b', 'A'};
    count = std::min(count, MAX_STREAM - std::min(MAX_STREAM, stream.size()));
    if (symbol < sizeof SYMBOLS) {
        stream.append(count, SYMBOLS[symbol]);
    } else if (symbol == 6) {
        const std::size_t from = stream.size();
        stream.resize(from + count);
        for (std::size_t i = from; i < stream.size(); ++i) {
            stream[i] = (i & 1) ? '\x0A' : '\x0D';
        }
    } else if (count > 0) {
        stream += static_cast<char>(arg);
    }
}

void build_streams(const std::uint8_t* data, std::size_t size, std::string& one, std::string& two) {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned op = data[i];
        const unsigned char arg = data[i + 1];
        const unsigned which = op & 3;
        const unsigned symbol = (op >> 2) & 7;
        const std::string& measured = which == 2 ? two : one;
        std::size_t count = 0;
        switch (op >> 5) {
        case 3:
            count = (arg + 1u) * 16u;
            break;
        case 4:
            count = (arg + 1u) * 512u;
            break;
        case 5:
            count = (arg + 1u) * 4096u;
            break;
        case 6:
            count = to_boundary(measured.size(), BLOCK_SIZE, arg);
            break;
        case 7:
            count = to_boundary(measured.size(), READ_PIECE, arg);
            break;
        default:
            count = arg + 1u;
        }
        if (which != 2) {
            append_run(one, symbol, count, arg);
        }
        if (which != 1) {
            append_run(two, symbol, count, arg);
        }
    }
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
    case VERDICT_SAME:
        return "SAME";
    case VERDICT_TEXT_SAME:
        return "TEXT_SAME";
    case VERDICT_DIFFERENT:
        return "DIFFERENT";
    case VERDICT_UNREADABLE:
        return "UNREADABLE";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const PieceWork work = piece_work(data[0]);
    std::string one;
    std::string two;
    build_streams(data + 1, size - 1, one, two);
    const Scratch& s = scratch();
    write_stream(s.file1, one);
    write_stream(s.file2, two);
    const Verdict expected = reference_verdict(one, two);
    const Verdict got = compare_paths(s.dos1, s.dos2, work);
    if (got != expected) {
        std::fprintf(stderr,
                     "verdict %s, expected %s; streams of %zu and %zu bytes; %s, "
                     "pieces of %lld from %lld bytes\n",
                     verdict_name(got), verdict_name(expected), one.size(), two.size(),
                     work.in_pieces ? "in pieces" : "one pass",
                     static_cast<long long>(work.piece_size),
                     static_cast<long long>(work.min_size));
        fail("the comparison's verdict");
    }
    return 0;
}
