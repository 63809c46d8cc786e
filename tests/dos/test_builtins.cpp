/*
 * Holds the byte, text and 64-bit division routines against the host's own memmove, memcpy,
 * memset, memcmp, strcmp, `/` and `%`, so that most expected values are computed rather than
 * written down. The buffer tests loop over small offsets and counts and rebuild their buffers for
 * every combination, so no round depends on an earlier one. Tables add chosen edge cases, and a
 * seeded generator adds random divisions. Where the host has no answer to give, as for a zero
 * divisor, the expected values are literals.
 */
#include "dos/builtins.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// 7 is odd, so i * 7 + 1 takes 256 different values before it repeats: 1, 8, 15 and so on, with
// index 37 wrapping from 260 to 4. No two bytes of the 64 used here are equal, so a byte moved to
// the wrong place shows.
std::vector<unsigned char> numbered(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return bytes;
}

// Every overlap, in both directions, at every alignment: as memmove does it.
TEST(BuiltinsTest, MoveHandlesOverlapBothWays) {
    // The furthest byte touched is 11 + 40 = 51 bytes in, so the tail of the 64 stays as a guard
    // against writing too far.
    for (std::size_t from = 0; from < 12; ++from) {
        for (std::size_t to = 0; to < 12; ++to) {
            for (std::size_t count = 0; count <= 40; ++count) {
                std::vector<unsigned char> ours = numbered(64);
                std::vector<unsigned char> theirs = ours;
                bytes_move(ours.data() + to, ours.data() + from, count);
                std::memmove(theirs.data() + to, theirs.data() + from, count);
                ASSERT_EQ(ours, theirs) << from << " -> " << to << ", " << count;
            }
        }
    }
}

TEST(BuiltinsTest, CopyAndFillTouchOnlyTheirBytes) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t count = 0; count <= 33; ++count) {
            std::vector<unsigned char> source = numbered(64);
            // 0xEE does not occur in the 64 source bytes, so a stray write cannot pass for filler.
            // The copy starts at least 8 bytes in and ends by 8 + 7 + 33 = 48, which leaves guard
            // bytes on both sides.
            std::vector<unsigned char> target(80, 0xEE);
            EXPECT_EQ(bytes_copy(target.data() + 8 + offset, source.data() + offset, count),
                      target.data() + 8 + offset);
            std::vector<unsigned char> expected(80, 0xEE);
            std::memcpy(expected.data() + 8 + offset, source.data() + offset, count);
            ASSERT_EQ(target, expected);
            // Only the low byte of the value counts, as with memset: 0x1FF fills with 0xFF. The
            // fill starts 8 bytes below the copy, so longer counts run into the copied bytes and
            // must leave those past the count alone.
            bytes_fill(target.data() + offset, 0x1FF, count);
            std::memset(expected.data() + offset, 0x1FF, count);
            ASSERT_EQ(target, expected);
        }
    }
}

// Comparison functions promise only the sign of their result, so results are reduced to -1, 0 or 1
// before they are compared.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// Aligned buffers go word by word: a difference at any byte of a word, or
// past the count, at any alignment of the start, tells as memcmp tells it.
TEST(BuiltinsTest, ComparisonFindsTheFirstDifferenceAtAnyByte) {
    alignas(16) unsigned char one[48];
    alignas(16) unsigned char two[48];
    for (std::size_t start = 0; start < 4; ++start) {
        for (std::size_t count = 0; count + start <= 40; ++count) {
            // `at` runs over the whole range whatever start and count are. With start 2 and count
            // 5, only positions 2 to 6 may matter; a difference at 1 or 7 must still give 0.
            for (std::size_t at = 0; at < 40; ++at) {
                // Against 0x80, the bytes 0x00 and 0x7F are lower and 0xFF is higher. A signed
                // comparison would put all three above it and fail on the first two.
                for (unsigned char other : {0x00, 0x7F, 0xFF}) {
                    std::memset(one, 0x80, sizeof one);
                    std::memset(two, 0x80, sizeof two);
                    two[at] = other;
                    int ours = sign(bytes_compare(one + start, two + start, count));
                    int theirs = sign(std::memcmp(one + start, two + start, count));
                    ASSERT_EQ(ours, theirs) << start << " " << count << " " << at;
                }
            }
        }
    }
}

struct CompareCase {
    const char* a;
    const char* b;
    std::size_t count;
    int expected; // sign
};

// Bytes compare as unsigned char: 0x80 is above 0x7F.
TEST(BuiltinsTest, ComparisonsTreatBytesAsUnsigned) {
    // The last case differs only after a NUL, so bytes_compare must go by the count and not stop
    // at the terminator.
    const CompareCase cases[] = {
        {"abc", "abc", 3, 0},   {"abc", "abd", 3, -1},   {"abd", "abc", 3, 1},
        {"\x80", "\x7F", 1, 1}, {"\x7F", "\xFF", 1, -1}, {"abX", "abY", 2, 0},
        {"", "", 0, 0},         {"a\0x", "a\0y", 3, -1},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(sign(bytes_compare(c.a, c.b, c.count)), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(sign(bytes_compare(c.a, c.b, c.count)), sign(std::memcmp(c.a, c.b, c.count)));
    }
    // text_compare takes no count, so that field stays 0 here.
    const CompareCase texts[] = {
        {"abc", "abc", 0, 0}, {"abc", "abd", 0, -1}, {"ab", "abc", 0, -1}, {"abc", "ab", 0, 1},
        {"\xE9", "z", 0, 1},  {"", "", 0, 0},        {"", "a", 0, -1},
    };
    for (const CompareCase& c : texts) {
        EXPECT_EQ(sign(text_compare(c.a, c.b)), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(sign(text_compare(c.a, c.b)), sign(std::strcmp(c.a, c.b)));
    }
    EXPECT_EQ(text_compare_n("abcX", "abcY", 3), 0);
    EXPECT_LT(text_compare_n("abcX", "abcY", 4), 0);
    // The count is only an upper limit: the comparison has to end at the common NUL and not read
    // on to 10 bytes.
    EXPECT_EQ(text_compare_n("ab", "ab", 10), 0);
    EXPECT_EQ(text_compare_n("a", "b", 0), 0);
}

TEST(BuiltinsTest, FindsAndMeasures) {
    const char text[] = "C:\\DIR\\\xFF.TXT";
    EXPECT_EQ(bytes_find(text, '\\', sizeof text), text + 2);
    // -1 is searched for as the byte 0xFF, which stands at index 7.
    EXPECT_EQ(bytes_find(text, -1, sizeof text), text + 7);
    EXPECT_EQ(bytes_find(text, '\\', 2), nullptr);
    EXPECT_EQ(bytes_find(text, 'Q', sizeof text), nullptr);
    EXPECT_EQ(text_find(text, '\\'), text + 2);
    // The terminator is part of the text for a search, so looking for 0 finds it at index 12 and
    // not nullptr.
    EXPECT_EQ(text_find(text, 0), text + sizeof text - 1);
    EXPECT_EQ(text_find(text, 'Q'), nullptr);
    EXPECT_EQ(text_length(text), sizeof text - 1);
    EXPECT_EQ(text_length(""), 0u);
}

struct DivisionCase {
    std::uint64_t dividend;
    std::uint64_t divisor;
};

// The divisor must not be 0, since the expected values come from the host's own division. The same
// bits are then divided again as signed numbers: -7 by 2 has to give -3 and remainder -1, cut
// toward zero.
void expect_division(std::uint64_t n, std::uint64_t d) {
    std::uint64_t remainder = 0;
    EXPECT_EQ(divide_u64(n, d, remainder), n / d) << n << " / " << d;
    EXPECT_EQ(remainder, n % d) << n << " % " << d;
    std::int64_t sn = static_cast<std::int64_t>(n);
    std::int64_t sd = static_cast<std::int64_t>(d);
    // INT64_MIN / -1 does not fit in 64 bits and is undefined on the host, so that pair is checked
    // unsigned only.
    if (sd != 0 && !(sn == INT64_MIN && sd == -1)) {
        std::int64_t signed_remainder = 0;
        EXPECT_EQ(divide_i64(sn, sd, signed_remainder), sn / sd) << sn << " / " << sd;
        EXPECT_EQ(signed_remainder, sn % sd) << sn << " % " << sd;
    }
}

TEST(BuiltinsTest, SixtyFourBitDivisionAsTheHostDoesIt) {
    const DivisionCase cases[] = {
        {0, 1},
        {1, 1},
        {5000000000u, 1000},
        {5000000000u, 97},
        {0xFFFFFFFFFFFFFFFFu, 1},
        {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu},
        {0xFFFFFFFFFFFFFFFFu, 0x100000000u},
        {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu},
        {0x8000000000000000u, 3},
        {0x123456789ABCDEFu, 0x1234567890u},
        {12, 0x100000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 10},
        {static_cast<std::uint64_t>(-7), 2},
        {7, static_cast<std::uint64_t>(-2)},
        {static_cast<std::uint64_t>(-7), static_cast<std::uint64_t>(-2)},
        {static_cast<std::uint64_t>(INT64_MIN), 7},
        {static_cast<std::uint64_t>(INT64_MIN), static_cast<std::uint64_t>(INT64_MIN)},
    };
    for (const DivisionCase& c : cases) {
        expect_division(c.dividend, c.divisor);
    }
    std::mt19937_64 random(99);
    for (int i = 0; i < 100000; ++i) {
        // Random widths for both: small and large quotients alike.
        std::uint64_t n = random() >> (random() % 64);
        std::uint64_t d = random() >> (random() % 64);
        // The shift can leave a divisor of 0, which expect_division cannot take, so 1 stands in.
        expect_division(n, d == 0 ? 1 : d);
    }
}

TEST(BuiltinsTest, ZeroDivisorGivesAllBitsAndTheDividend) {
    std::uint64_t remainder = 0;
    EXPECT_EQ(divide_u64(1234, 0, remainder), ~std::uint64_t{0});
    EXPECT_EQ(remainder, 1234u);
}

} // namespace
