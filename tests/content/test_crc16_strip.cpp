/*
 * Checks the CRC-16 and the removal of CR and ^Z against slow byte-at-a-time references, on the
 * code paths the processor supports. In the random tests a generator with a fixed seed picks
 * length, offset and kind of content, fill writes the bytes, and reference_crc or reference_strip
 * gives the expected result. The combine tests cut data into pieces and compare the joined value
 * with the CRC of the whole, or use arithmetic laws where the lengths are too large for real data.
 * Each test draws from one generator in sequence, so adding or moving a draw changes all its later
 * inputs.
 */
#include "content/crc16.h"
#include "content/crc16_detail.h"
#include "content/strip_text.h"
#include "content/strip_text_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Plain byte-at-a-time definitions the fast routines must match exactly.

std::array<std::uint16_t, 256> reference_table() {
    // Works from the low bit up. Entry 128 shows it: seven shifts bring it to 1, and the eighth
    // finds the low bit set and gives 0 ^ 0x8408 = 0x8408.
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned a = i;
        for (int bit = 0; bit < 8; ++bit) {
            a = (a & 1) ? (a >> 1) ^ 0x8408 : a >> 1;
        }
        table[i] = static_cast<std::uint16_t>(a);
    }
    return table;
}

// The value is complemented on the way in and on the way out, so a result can be passed back as
// crc to go on with the next bytes. No bytes return crc unchanged, and a start of 0 means a
// register of 0xFFFF.
std::uint16_t reference_crc(const unsigned char* buffer, std::size_t count, std::uint16_t crc) {
    static const std::array<std::uint16_t, 256> table = reference_table();
    // ~crc is computed as an int and has its high bits set. Without the cast they would move down
    // into the register at each shift by 8.
    unsigned c = static_cast<std::uint16_t>(~crc);
    for (std::size_t i = 0; i < count; ++i) {
        c = (c >> 8) ^ table[(c ^ buffer[i]) & 0xFF];
    }
    return static_cast<std::uint16_t>(~c);
}

std::vector<unsigned char> reference_strip(const unsigned char* buffer, std::size_t count) {
    std::vector<unsigned char> kept;
    for (std::size_t i = 0; i < count; ++i) {
        if (buffer[i] != 0x0D && buffer[i] != 0x1A) {
            kept.push_back(buffer[i]);
        }
    }
    return kept;
}

// A path missing from this list or the next is never tested in this file, since crc_paths and
// strip_paths filter these arrays.
const Crc16Path CRC_PATHS[] = {Crc16Path::PORTABLE, Crc16Path::CLMUL, Crc16Path::VCLMUL,
                               Crc16Path::VCLMUL_256, Crc16Path::PMULL};
const StripPath STRIP_PATHS[] = {StripPath::PORTABLE, StripPath::AVX2, StripPath::AVX512,
                                 StripPath::NEON};

std::vector<Crc16Path> crc_paths() {
    std::vector<Crc16Path> paths;
    for (Crc16Path path : CRC_PATHS) {
        if (crc16_path_supported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::vector<StripPath> strip_paths() {
    std::vector<StripPath> paths;
    for (StripPath path : STRIP_PATHS) {
        if (strip_path_supported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Deterministic everywhere, unlike the standard distributions.
std::size_t below(std::mt19937_64& rng, std::size_t bound) {
    // A bound of 0 returns 0 without a draw, so the generator then does not advance.
    return bound == 0 ? 0 : static_cast<std::size_t>(rng() % bound);
}

// Lengths up to 300000, but most draws small or near the block and lane sizes.
std::size_t random_length(std::mt19937_64& rng) {
    static const std::size_t EDGES[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 8192, 262144};
    switch (below(rng, 4)) {
    case 0:
        // 300000 is the largest length any branch gives, and the callers size their buffers by it.
        return below(rng, 300001);
    case 1:
        return below(rng, 3000);
    case 2: {
        std::size_t edge = EDGES[below(rng, std::size(EDGES))];
        // Gives edge - 3 to edge + 3, for 16 the lengths 13 to 19. The smallest edge is 16, so the
        // subtraction cannot wrap.
        return edge - 3 + below(rng, 7);
    }
    default:
        return below(rng, 40000);
    }
}

// Random rounds choose from CONTENTS, so a new kind must be added there as well as to the switch
// in fill.
enum class Content { RANDOM, ZEROS, ONES, CRLF_TEXT, LF_TEXT, CR_RICH, CR_RUNS, CR_AT_EDGES };
const Content CONTENTS[] = {Content::RANDOM,    Content::ZEROS,      Content::ONES,
                            Content::CRLF_TEXT, Content::LF_TEXT,    Content::CR_RICH,
                            Content::CR_RUNS,   Content::CR_AT_EDGES};

void fill(std::mt19937_64& rng, Content kind, unsigned char* out, std::size_t count) {
    // Bytes left before the next line end, or in CR_RUNS before the next change of stretch.
    // Starting at 0 makes the text kinds begin with a line end.
    std::size_t line_left = 0;
    // Just CR_RUNS uses this, and its first pass flips it, as line_left starts at 0.
    bool in_run = below(rng, 2) == 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Drawn for all kinds, even those that replace it, so ZEROS and ONES advance the generator
        // too.
        unsigned char b = static_cast<unsigned char>(rng());
        switch (kind) {
        case Content::RANDOM:
            break;
        case Content::ZEROS:
            b = 0;
            break;
        case Content::ONES:
            b = 0xFF;
            break;
        case Content::CRLF_TEXT:
        case Content::LF_TEXT:
            if (line_left == 0) {
                // Stores the CR here and steps i, so the LF goes to the next index through the
                // common store at the end of the loop. With a single byte left the CR is skipped,
                // since the LF would then land past the end.
                if (kind == Content::CRLF_TEXT && i + 1 < count) {
                    out[i++] = 0x0D;
                }
                b = 0x0A;
                // 0 is possible and gives an empty line: the next pass writes a line end again.
                line_left = below(rng, 100);
            } else {
                // Printable characters from 0x20 to 0x7E, so no dropped value appears inside a
                // line.
                b = static_cast<unsigned char>(0x20 + below(rng, 95));
                --line_left;
            }
            break;
        case Content::CR_RICH: {
            // Two of these eight are dropped values and the rest lie close to them or share their
            // low bits. With half the bytes taken from here, about one byte in eight is dropped.
            static const unsigned char PICK[] = {0x0D, 0x1A, 0x0A, 0x0C, 0x0E, 0x19, 0x1B, 0x8D};
            if (below(rng, 2) == 0) {
                b = PICK[below(rng, std::size(PICK))];
            }
            break;
        }
        case Content::CR_RUNS:
            // Alternating stretches of 1..300 bytes: CR and ^Z only, then text.
            if (line_left == 0) {
                line_left = 1 + below(rng, 300);
                in_run = !in_run;
            }
            --line_left;
            // below(rng, 8) is zero one time in eight, so a run is mostly CR with ^Z mixed in.
            b = in_run ? (below(rng, 8) ? 0x0D : 0x1A) : static_cast<unsigned char>('a' + i % 26);
            break;
        case Content::CR_AT_EDGES: {
            // Adding 1 puts both sides of an edge in one test: (i + 1) % 8192 <= 2 holds at 8191,
            // 8192 and 8193, % 64 likewise at 63, 64 and 65, and % 32 <= 1 at 31 and 32. i counts
            // from out, so a strip starting at a later offset meets these bytes elsewhere in its
            // chunks.
            bool near =
                (i + 1) % 8192 <= 2 || (i + 1) % 64 <= 2 || (i + 1) % 32 <= 1 || (i + 1) % 16 == 0;
            // Near an edge three bytes in four are CR and the rest ^Z; everything else is kept.
            b = near ? (below(rng, 4) ? 0x0D : 0x1A) : static_cast<unsigned char>('x');
            break;
        }
        }
        out[i] = b;
    }
}

std::string path_name(Crc16Path path) {
    return "crc16 path " + std::to_string(static_cast<int>(path));
}

std::string path_name(StripPath path) {
    return "strip path " + std::to_string(static_cast<int>(path));
}

// The pointer is good only while s lives and keeps its content.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Crc16, TableMatchesDefinition) {
    const auto table = reference_table();
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(crc16_table()[i], table[i]) << "entry " << i;
    }
    // Two entries written out as numbers, so a mistake made alike in the table and in the
    // reference would still show.
    EXPECT_EQ(crc16_table()[1], 0x1189);
    EXPECT_EQ(crc16_table()[128], 0x8408);
}

TEST(CodePaths, PortableAlwaysSupported) {
    EXPECT_TRUE(crc16_path_supported(Crc16Path::PORTABLE));
    EXPECT_TRUE(strip_path_supported(StripPath::PORTABLE));
}

TEST(Crc16, CheckValuesOnEveryPath) {
    struct Check {
        std::vector<std::string> pieces;
        std::uint16_t crc;
    };
    // Nine digits whole, in two pieces, or with an empty piece among them must all give 0x906E,
    // and no bytes at all give 0.
    const Check CHECKS[] = {
        {{"123456789"}, 0x906E},
        {{"123", "456789"}, 0x906E},
        {{"1", "", "2345678", "9"}, 0x906E},
        {{"abc"}, 0x9E25},
        {{""}, 0x0000},
    };
    for (Crc16Path path : crc_paths()) {
        SCOPED_TRACE(path_name(path));
        for (const Check& c : CHECKS) {
            std::uint16_t crc = 0;
            std::uint16_t crc_default = 0;
            for (const std::string& piece : c.pieces) {
                // Each result is the start value of the next piece, and the call without a path
                // must keep in step with the chosen one.
                crc = crc16_update_with(path, piece.size(), bytes(piece), crc);
                crc_default = crc16_update(piece.size(), bytes(piece), crc_default);
            }
            EXPECT_EQ(crc, c.crc);
            EXPECT_EQ(crc_default, c.crc);
        }
    }
}

// Every length through the thresholds where the code switches between table, 16-byte lanes
// and 64-byte lanes, at every alignment within a lane group.
TEST(Crc16, EveryShortLengthAndAlignment) {
    std::mt19937_64 rng(11);
    // Holds the longest length, 2200, at the largest offset, 63.
    std::vector<unsigned char> data(2200 + 64);
    fill(rng, Content::RANDOM, data.data(), data.size());
    for (Crc16Path path : crc_paths()) {
        SCOPED_TRACE(path_name(path));
        for (std::size_t offset : {0, 1, 7, 15, 16, 33, 63}) {
            for (std::size_t n = 0; n <= 2200; ++n) {
                // The cast keeps the product modulo 65536. As the factor is odd, each length gets
                // a start value of its own, spread over the 16-bit range.
                std::uint16_t start = static_cast<std::uint16_t>(n * 40503u);
                const unsigned char* p = data.data() + offset;
                ASSERT_EQ(crc16_update_with(path, n, p, start), reference_crc(p, n, start))
                    << "length " << n << " offset " << offset;
            }
        }
    }
}

TEST(Crc16, RandomInputsMatchDefinition) {
    std::mt19937_64 rng(20240611);
    // Room for 300000 bytes at the largest offset, 127.
    std::vector<unsigned char> data(300000 + 128);
    const auto paths = crc_paths();
    for (int round = 0; round < 240; ++round) {
        Content kind = CONTENTS[below(rng, std::size(CONTENTS))];
        std::size_t n = random_length(rng);
        std::size_t offset = below(rng, 128);
        auto start = static_cast<std::uint16_t>(rng());
        fill(rng, kind, data.data() + offset, n);
        const unsigned char* p = data.data() + offset;
        // One slow pass per round serves all paths, which see the same bytes and start value.
        std::uint16_t expected = reference_crc(p, n, start);
        EXPECT_EQ(crc16_update(n, p, start), expected) << "round " << round;
        // An exact-size copy lets the address sanitizer see any read past the end.
        const std::vector<unsigned char> exact(p, p + n);
        for (Crc16Path path : paths) {
            ASSERT_EQ(crc16_update_with(path, n, p, start), expected)
                << path_name(path) << " round " << round << " length " << n << " offset " << offset;
            ASSERT_EQ(crc16_update_with(path, n, exact.data(), start), expected)
                << path_name(path) << " round " << round << " length " << n;
        }
    }
}

TEST(Crc16, RandomPiecesChainToWholeValue) {
    std::mt19937_64 rng(77);
    std::vector<unsigned char> data(300000);
    fill(rng, Content::RANDOM, data.data(), data.size());
    const auto paths = crc_paths();
    for (int round = 0; round < 40; ++round) {
        std::size_t n = random_length(rng);
        std::uint16_t expected = reference_crc(data.data(), n, 0);
        // Mostly small pieces with an occasional large one, so cuts land everywhere.
        std::vector<std::size_t> cuts;
        // A piece may be empty, which repeats the previous cut and checks that an update of no
        // bytes keeps the value. The last cut is always n; for n = 0 there are no cuts and the CRC
        // stays 0.
        for (std::size_t at = 0; at < n;) {
            std::size_t piece = below(rng, 5) == 0 ? below(rng, 70000) : below(rng, 300);
            at = std::min(n, at + piece);
            cuts.push_back(at);
        }
        // The paths share one list of cuts, so they differ in nothing but the code that runs.
        for (Crc16Path path : paths) {
            std::uint16_t crc = 0;
            std::size_t from = 0;
            for (std::size_t to : cuts) {
                crc = crc16_update_with(path, to - from, data.data() + from, crc);
                from = to;
            }
            ASSERT_EQ(crc, expected) << path_name(path) << " round " << round << " length " << n;
        }
    }
}

std::vector<unsigned char> random_bytes(std::mt19937_64& rng, std::size_t count) {
    std::vector<unsigned char> data(count);
    fill(rng, Content::RANDOM, data.data(), count);
    return data;
}

std::uint16_t crc_of(const unsigned char* buffer, std::size_t count) {
    return crc16_update(count, buffer, 0);
}

// Splitting anywhere, with either side empty or a single byte, and up to a few megabytes.
TEST(Crc16Combine, TwoPiecesGiveWholeValue) {
    std::mt19937_64 rng(1989);
    // As long as the longest split below; the random lengths are shorter.
    const std::vector<unsigned char> data = random_bytes(rng, 4'000'000);
    const unsigned char* p = data.data();
    struct Split {
        std::size_t length;
        std::size_t at;
    };
    std::vector<Split> splits = {
        {0, 0},
        {1, 0},
        {1, 1},
        {2, 1},
        {17, 16},
        {17, 1},
        {65536, 1},
        {65536, 65535},
        {4'000'000, 0},
        {4'000'000, 1},
        {4'000'000, 3'999'999},
        {4'000'000, 4'000'000},
        {3'000'001, 1'234'567},
    };
    for (int round = 0; round < 300; ++round) {
        std::size_t n = random_length(rng);
        // One time in four the cut falls within two bytes of an end. For n below 2 the subtraction
        // can wrap to a huge value, which std::min on the next statement brings back to n.
        std::size_t at = below(rng, 4) == 0 ? (below(rng, 2) ? below(rng, 3) : n - below(rng, 3))
                                            : below(rng, n + 1);
        splits.push_back({n, std::min(at, n)});
    }
    for (const Split& s : splits) {
        // Both CRCs start from 0, and the length passed is that of the right piece alone: the left
        // value must be carried past that many bytes.
        std::uint16_t combined =
            crc16_combine(crc_of(p, s.at), crc_of(p + s.at, s.length - s.at), s.length - s.at);
        ASSERT_EQ(combined, crc_of(p, s.length)) << "length " << s.length << " split " << s.at;
    }
    const std::string check = "123456789";
    EXPECT_EQ(crc16_combine(crc_of(bytes(check), 4), crc_of(bytes(check) + 4, 5), 5), 0x906E);
    // An empty right piece has CRC 0 and length 0 and must leave the left value as it is.
    EXPECT_EQ(crc16_combine(0x906E, 0, 0), 0x906E);
}

TEST(Crc16Combine, ManyPiecesChainLeftToRight) {
    std::mt19937_64 rng(4711);
    const std::vector<unsigned char> data = random_bytes(rng, 300'000);
    for (int round = 0; round < 60; ++round) {
        std::size_t n = random_length(rng);
        std::uint16_t crc = 0;
        std::size_t pieces = 0;
        // pieces counts the empty ones too and serves only the failure message. An empty piece
        // leaves from where it is, so the loop then simply draws again.
        for (std::size_t from = 0; from < n; ++pieces) {
            // Empty and one-byte pieces often, and now and then a long one.
            std::size_t piece;
            switch (below(rng, 6)) {
            case 0:
                piece = 0;
                break;
            case 1:
                piece = 1;
                break;
            case 2:
                piece = below(rng, 50'000);
                break;
            default:
                piece = below(rng, 400);
            }
            // Clips the last piece, so from ends exactly on n.
            piece = std::min(piece, n - from);
            // The left value is the result of all joins before, so a single wrong join spoils the
            // final value.
            crc = crc16_combine(crc, crc_of(data.data() + from, piece), piece);
            from += piece;
        }
        ASSERT_EQ(crc, crc_of(data.data(), n))
            << "round " << round << " length " << n << " pieces " << pieces;
    }
}

// The register returns to its value after 32767 zero bytes (x has order 32767 mod the
// polynomial), so a huge length2 must act like length2 mod 32767, which real data can check.
TEST(Crc16Combine, HugeLengthsActLikeTheirRemainder) {
    constexpr std::uint64_t PERIOD = 32767;
    const std::vector<unsigned char> zeros(PERIOD, 0);
    // Proves the period on the slow reference before the rest of the test leans on it.
    for (std::uint16_t start : {0x0000, 0x0001, 0x8000, 0x1234, 0xFFFF}) {
        ASSERT_EQ(reference_crc(zeros.data(), PERIOD, start), start);
    }
    // 32767 / 7 is 4681. The value has not come back by then, which rules out 4681 and its
    // divisors as the real period.
    ASSERT_NE(reference_crc(zeros.data(), PERIOD / 7, 0x1234), 0x1234);
    std::mt19937_64 rng(65521);
    // a and b are each below PERIOD, so a + b stays inside this buffer.
    const std::vector<unsigned char> data = random_bytes(rng, 2 * PERIOD);
    // Multiples of the period, with remainder 0, and values around the 32-bit and 64-bit limits,
    // where a narrow or signed length would go wrong.
    std::vector<std::uint64_t> lengths = {
        PERIOD,
        PERIOD + 1,
        PERIOD * 281'474'976'710'656ull, // 2^48 periods
        std::uint64_t{1} << 32,
        (std::uint64_t{1} << 32) - 1,
        std::uint64_t{1} << 62,
        std::uint64_t{1} << 63,
        (std::uint64_t{1} << 63) - 1,
        (std::uint64_t{1} << 63) + 1,
        ~std::uint64_t{0},
    };
    for (int round = 0; round < 40; ++round) {
        // Shifts of 0 to 39 bits spread the lengths over many magnitudes.
        lengths.push_back(rng() >> below(rng, 40));
    }
    for (std::uint64_t length2 : lengths) {
        std::size_t a = below(rng, PERIOD);
        // Since 2^15 leaves 1, 2^32 leaves 2^2 = 4: joining with a length of 2^32 must then equal
        // the CRC of a + 4 real bytes.
        std::size_t b = static_cast<std::size_t>(length2 % PERIOD);
        const unsigned char* p = data.data();
        ASSERT_EQ(crc16_combine(crc_of(p, a), crc_of(p + a, b), length2), crc_of(p, a + b))
            << "length2 " << length2;
    }
}

// Joining must be associative. That needs no data: any three 16-bit values and any lengths will
// do, so lengths no buffer could hold are covered.
TEST(Crc16Combine, GroupsEitherWay) {
    std::mt19937_64 rng(8191);
    for (int round = 0; round < 2000; ++round) {
        auto a = static_cast<std::uint16_t>(rng());
        auto b = static_cast<std::uint16_t>(rng());
        auto c = static_cast<std::uint16_t>(rng());
        // A shift of at least 2 keeps each length below 2^62, so lb + lc cannot overflow. The
        // largest shift, 61, leaves 0 to 7, so tiny lengths occur too.
        std::uint64_t lb = rng() >> (2 + below(rng, 60));
        std::uint64_t lc = rng() >> (2 + below(rng, 60));
        ASSERT_EQ(crc16_combine(crc16_combine(a, b, lb), c, lc),
                  crc16_combine(a, crc16_combine(b, c, lc), lb + lc))
            << "lb " << lb << " lc " << lc;
    }
}

// Strips data[offset .. offset+n) through path and checks the result and that no byte
// outside that range changed.
void expect_strip_matches(StripPath path, std::vector<unsigned char>& data, std::size_t offset,
                          std::size_t n) {
    // The strip works in place, so both the copy and the expected bytes must be taken before it
    // runs.
    const std::vector<unsigned char> before = data;
    const std::vector<unsigned char> expected = reference_strip(data.data() + offset, n);
    std::size_t kept = strip_text_with(path, data.data() + offset, n);
    // A failed ASSERT leaves this function alone, and the loops of the calling test go on.
    ASSERT_EQ(kept, expected.size()) << "length " << n << " offset " << offset;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), data.begin() + offset))
        << "length " << n << " offset " << offset;
    // Bytes between offset + kept and offset + n are not compared, as their content after a strip
    // is left open. Those before offset and from offset + n on must be untouched.
    ASSERT_TRUE(std::equal(before.begin(), before.begin() + offset, data.begin()));
    ASSERT_TRUE(std::equal(before.begin() + offset + n, before.end(), data.begin() + offset + n))
        << "wrote past the end; length " << n << " offset " << offset;
}

TEST(StripText, SmallExamples) {
    struct Example {
        std::string in;
        std::string out;
    };
    const Example EXAMPLES[] = {
        {"", ""},
        {"\r\n", "\n"},
        {"a\rb\x1a"
         "c",
         "abc"},
        {"\r\r\r\x1a\x1a\r", ""},
        {"no change\n", "no change\n"},
        // Neighbours of the two values and their high-bit twins stay.
        {"\x0c\x0e\x19\x1b\x8d\x9a\x0a", "\x0c\x0e\x19\x1b\x8d\x9a\x0a"},
        {"line one\r\nline two\r\n\x1a", "line one\nline two\n"},
    };
    for (StripPath path : strip_paths()) {
        SCOPED_TRACE(path_name(path));
        for (const Example& e : EXAMPLES) {
            // For the empty example data() may be null, so a strip of length 0 must not touch the
            // pointer.
            std::vector<unsigned char> buffer(e.in.begin(), e.in.end());
            std::size_t kept = strip_text_with(path, buffer.data(), buffer.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kept), e.out);
        }
    }
    // The same check for the call that chooses its path itself.
    std::string text = "x\r\ny\x1a";
    std::vector<unsigned char> buffer(text.begin(), text.end());
    std::size_t kept = strip_text(buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kept), "x\ny");
}

// Every length through a few chunk sizes, with patterns that put CR and ^Z on each chunk
// edge, all dropped, or none.
TEST(StripText, EveryShortLengthWithEdgePatterns) {
    const auto paths = strip_paths();
    std::mt19937_64 rng(5);
    for (Content kind : {Content::CR_AT_EDGES, Content::CR_RICH, Content::CR_RUNS,
                         Content::CRLF_TEXT, Content::LF_TEXT}) {
        // At offset 63 with 700 bytes, 33 bytes still follow the range, which is where a write
        // past the end shows.
        std::vector<unsigned char> source(700 + 96);
        fill(rng, kind, source.data(), source.size());
        for (StripPath path : paths) {
            SCOPED_TRACE(path_name(path));
            for (std::size_t offset : {0, 1, 31, 63}) {
                for (std::size_t n = 0; n <= 700; ++n) {
                    // A fresh copy for each length, since the strip changes its input.
                    std::vector<unsigned char> data = source;
                    expect_strip_matches(path, data, offset, n);
                }
            }
        }
    }
    // The first two values must leave nothing and 0x41 must leave all n bytes. The lengths lie at
    // and around vector widths and 8192.
    for (unsigned char only : {0x0D, 0x1A, 0x41}) {
        for (StripPath path : paths) {
            for (std::size_t n :
                 {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 8191, 8192, 8193}) {
                // The range starts at 13, so 67 bytes follow it.
                std::vector<unsigned char> data(n + 80, only);
                expect_strip_matches(path, data, 13, n);
            }
        }
    }
}

TEST(StripText, RandomInputsMatchDefinition) {
    std::mt19937_64 rng(424242);
    const auto paths = strip_paths();
    for (int round = 0; round < 200; ++round) {
        Content kind = CONTENTS[below(rng, std::size(CONTENTS))];
        std::size_t n = random_length(rng);
        std::size_t offset = below(rng, 128);
        // No slack after the input half of the time, so the address sanitizer sees overreads.
        std::size_t slack = below(rng, 2) ? 0 : below(rng, 100);
        std::vector<unsigned char> source_part(offset + n + slack);
        fill(rng, kind, source_part.data(), source_part.size());
        for (StripPath path : paths) {
            SCOPED_TRACE(path_name(path));
            // Each path gets the same untouched input, as the one before has stripped its own
            // copy.
            std::vector<unsigned char> data = source_part;
            expect_strip_matches(path, data, offset, n);
        }
        std::vector<unsigned char> data = source_part;
        // Compares the count alone for the call without a path; the loop above compares the bytes.
        std::size_t kept = strip_text(data.data() + offset, n);
        EXPECT_EQ(kept, reference_strip(source_part.data() + offset, n).size());
    }
}

} // namespace
