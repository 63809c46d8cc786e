/*
 * Checks figures gathered block by block (size and CRC-16 of the raw bytes and of the text kept
 * from them) against figures taken from the whole content at once. cases() pairs contents with
 * block sizes, figures_by_blocks feeds them through add_block_with on a chosen CRC path and strip
 * path, and plain_figures gives what must come out. The path lists hold what the running processor
 * supports, so different machines run different pairs. A second test sums two pieces apart and
 * joins them with append_checksums, and a third checks the search for the first dropped byte
 * alone.
 */
#include "content/checksums.h"
#include "content/checksums_detail.h"
#include "content/crc16_detail.h"
#include "content/strip_text.h"
#include "content/strip_text_detail.h"

#include <gtest/gtest.h>

#include "support.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The figures by their plain definitions.
FileChecksums plain_figures(const std::string& bytes) {
    const std::string text = plain_text(bytes);
    return {static_cast<std::int64_t>(bytes.size()), plain_crc(bytes),
            static_cast<std::int64_t>(text.size()), plain_crc(text)};
}

// Returns count when neither value occurs, so an empty or clean buffer gives its own length.
std::size_t plain_first_dropped(const unsigned char* buffer, std::size_t count) {
    std::size_t i = 0;
    while (i < count && buffer[i] != 0x0D && buffer[i] != 0x1A) {
        ++i;
    }
    return i;
}

// Leaves out the paths that crc16_path_supported refuses, so the tests never call them.
std::vector<Crc16Path> crc_paths() {
    std::vector<Crc16Path> paths;
    for (Crc16Path path : {Crc16Path::PORTABLE, Crc16Path::CLMUL, Crc16Path::VCLMUL,
                           Crc16Path::VCLMUL_256, Crc16Path::PMULL}) {
        if (crc16_path_supported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::vector<StripPath> strip_paths() {
    std::vector<StripPath> paths;
    for (StripPath path :
         {StripPath::PORTABLE, StripPath::AVX2, StripPath::AVX512, StripPath::NEON}) {
        if (strip_path_supported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Gives exactly count bytes without CR or ^Z. An LF stands where i % 61 is 60; as 61 is odd, line
// ends keep shifting against the power-of-two block widths.
std::string lf_text(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; text.size() < count; ++i) {
        text += i % 61 == 60 ? '\n' : static_cast<char>('a' + i % 26);
    }
    return text;
}

// Overwrites instead of inserting, so the length stays and each byte lands at the raw offset asked
// for. Offsets must be below text.size().
std::string with_at(std::string text, std::initializer_list<std::size_t> at, char b) {
    for (std::size_t k : at) {
        text[k] = b;
    }
    return text;
}

std::string crlf_text(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

// The fixed seed gives the same bytes in each run.
std::string random_bytes(std::size_t count) {
    std::mt19937_64 rng(17);
    std::string bytes(count, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(rng());
    }
    return bytes;
}

// blocks needs at least one size and no zero: figures_by_blocks would not advance on a zero.
struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::size_t> blocks; // sizes of the blocks, the last one repeated
};

std::vector<Case> cases() {
    // 24576 bytes, so in the cases below 8191 and 16383 are last bytes of a block and 8192 and
    // 16384 are first bytes.
    const std::string three_blocks = lf_text(3 * 8192);
    return {
        {"empty", "", {8192}},
        {"one byte", "a", {8192}},
        {"one CR", "\r", {8192}},
        {"one ^Z", "\x1a", {8192}},
        {"CR first", "\r" + lf_text(20000), {8192}},
        {"CR last", lf_text(20000) + "\r", {8192}},
        {"^Z last", lf_text(20000) + "\x1a", {8192}},
        {"all CR", std::string(20000, '\r'), {8192}},
        {"all CR and ^Z",
         with_at(std::string(9000, '\r'), {0, 77, 8191, 8192, 8999}, '\x1a'),
         {8192}},
        {"none", lf_text(300000), {8192}},
        {"none in odd blocks", lf_text(70000), {1, 7, 31, 8192, 65536}},
        {"CR ends the first block", with_at(three_blocks, {8191}, '\r'), {8192}},
        {"CR begins the second block", with_at(three_blocks, {8192}, '\r'), {8192}},
        {"CR on both sides of an edge", with_at(three_blocks, {8191, 8192, 16383}, '\r'), {8192}},
        {"^Z begins the last block", with_at(three_blocks, {16384}, '\x1a'), {8192}},
        {"first drop in the third block", with_at(three_blocks, {16384 + 4000}, '\r'), {8192}},
        {"drops in one-byte blocks", with_at(lf_text(600), {0, 1, 299, 599}, '\r'), {1}},
        {"CR LF text", crlf_text(5000), {8192}},
        {"CR LF text in odd blocks", crlf_text(5000), {3, 8190, 1, 100000}},
        {"binary", random_bytes(200000), {8192}},
        {"binary in large blocks", random_bytes(400000), {131072}},
    };
}

// Empty content never enters the loop and returns default figures, which must therefore equal the
// figures of no bytes.
FileChecksums figures_by_blocks(Crc16Path crc_path, StripPath strip_path, const std::string& bytes,
                                const std::vector<std::size_t>& blocks) {
    FileChecksums sums;
    std::vector<unsigned char> buffer;
    // k steps on until the last entry and stays there. With sizes {1, 7, 31, 8192, 65536}, 70000
    // bytes split into 1, 7, 31, 8192 and a last block clipped to 61769.
    for (std::size_t at = 0, k = 0; at < bytes.size(); k += k + 1 < blocks.size()) {
        const std::size_t count = std::min(blocks[k], bytes.size() - at);
        // An exact-size copy lets the address sanitizer see any read past the block.
        buffer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
        add_block_with(crc_path, strip_path, sums, buffer.data(), count);
        at += count;
    }
    return sums;
}

// EXPECT_EQ goes on after a mismatch, so one failure shows whether the raw side, the text side or
// both are off.
void expect_figures(const FileChecksums& got, const FileChecksums& expected) {
    EXPECT_EQ(got.raw_size, expected.raw_size);
    EXPECT_EQ(got.raw_crc, expected.raw_crc);
    EXPECT_EQ(got.text_size, expected.text_size);
    EXPECT_EQ(got.text_crc, expected.text_crc);
}

TEST(FileChecksums, BlocksGiveThePlainFiguresOnEveryPath) {
    for (const Case& c : cases()) {
        const FileChecksums expected = plain_figures(c.bytes);
        for (Crc16Path crc_path : crc_paths()) {
            for (StripPath strip_path : strip_paths()) {
                SCOPED_TRACE(c.name + ", crc16 path " + std::to_string(static_cast<int>(crc_path)) +
                             ", strip path " + std::to_string(static_cast<int>(strip_path)));
                expect_figures(figures_by_blocks(crc_path, strip_path, c.bytes, c.blocks),
                               expected);
            }
        }
    }
}

// Pieces are summed apart (from fresh figures) and appended: each one's shortcut starts
// over, whatever the pieces before it dropped.
TEST(FileChecksums, AppendedPiecesGiveThePlainFigures) {
    for (const Case& c : cases()) {
        const FileChecksums expected = plain_figures(c.bytes);
        for (std::size_t cut : {std::size_t{1}, std::size_t{8192}, c.bytes.size() / 2}) {
            // Keeps substr in range: for empty content each cut becomes 0, and for one byte the
            // cuts at 1 and 8192 leave an empty second piece, which must change nothing.
            cut = std::min(cut, c.bytes.size());
            SCOPED_TRACE(c.name + ", cut at " + std::to_string(cut));
            // Each piece starts again at the first entry of c.blocks, so the second one's blocks
            // are counted from the cut.
            FileChecksums sums = figures_by_blocks(crc16_best_path(), strip_best_path(),
                                                   c.bytes.substr(0, cut), c.blocks);
            append_checksums(sums, figures_by_blocks(crc16_best_path(), strip_best_path(),
                                                     c.bytes.substr(cut), c.blocks));
            expect_figures(sums, expected);
        }
    }
}

// Every length through a few vector widths, the first CR or ^Z at each offset or none.
TEST(FirstDropped, EveryLengthAndOffsetOnEveryPath) {
    for (StripPath path : strip_paths()) {
        SCOPED_TRACE("strip path " + std::to_string(static_cast<int>(path)));
        for (std::size_t n = 0; n <= 300; ++n) {
            // at == n places no drop, and the answer is then n.
            for (std::size_t at = 0; at <= n; ++at) {
                for (unsigned char drop : {0x0D, 0x1A}) {
                    // Clean bytes around the two values, and more drops after the first.
                    std::vector<unsigned char> data(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        // 0x0C lies just below CR and 0x1B just above ^Z, which catches
                        // comparisons off by one. The largest value is 0x1B + 199 = 226, so the
                        // cast cannot wrap round to a dropped value.
                        data[i] = static_cast<unsigned char>(i % 3 == 0 ? 0x0C : 0x1B + i % 200);
                    }
                    if (at < n) {
                        data[at] = drop;
                        // These are CRs even when the first drop is ^Z, so a search that knows CR
                        // alone, or reports a later hit, fails.
                        for (std::size_t later = at + 5; later < n; later += 37) {
                            data[later] = 0x0D;
                        }
                    }
                    // Tests the data first: a stray drop in the filler would fail here, before the
                    // path under test is blamed.
                    ASSERT_EQ(plain_first_dropped(data.data(), n), at);
                    ASSERT_EQ(first_dropped_with(path, data.data(), n), at)
                        << "length " << n << " offset " << at;
                }
            }
        }
    }
    // The call without a path argument: ten digits precede the CR.
    const std::string digits = "0123456789\r";
    EXPECT_EQ(first_dropped(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()),
              10u);
}

} // namespace
