/*
 * Checks that each supported path of first_difference returns the index of the first unequal byte,
 * or the length when the ranges are equal. One test plants the differences itself and so knows the
 * answer; the other compares random ranges with a plain byte loop. Both go through the paths
 * reported as supported, so a NEON path that is not available is left out without a failure. Fixed
 * seeds give the same bytes on each run.
 */
#include "content/first_difference.h"
#include "content/first_difference_detail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The bound is tested before the bytes, so a count of 0 reads nothing and equal ranges give count.
std::size_t reference_difference(const unsigned char* a, const unsigned char* b,
                                 std::size_t count) {
    std::size_t i = 0;
    while (i < count && a[i] == b[i]) {
        ++i;
    }
    return i;
}

std::vector<DifferencePath> difference_paths() {
    std::vector<DifferencePath> paths;
    for (DifferencePath path : {DifferencePath::PORTABLE, DifferencePath::NEON}) {
        if (difference_path_supported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::string path_name(DifferencePath path) {
    return "difference path " + std::to_string(static_cast<int>(path));
}

TEST(FirstDifference, PortableAlwaysSupported) {
    EXPECT_TRUE(difference_path_supported(DifferencePath::PORTABLE));
}

// Every length through a few 64-byte steps, at every offset of the two ranges against a
// lane, with no difference, or one at each position, or a second one after it; the two
// ranges end where their buffers do, so the address sanitizer sees any read past them.
TEST(FirstDifference, EveryLengthOffsetAndPosition) {
    std::mt19937_64 rng(31337);
    for (DifferencePath path : difference_paths()) {
        SCOPED_TRACE(path_name(path));
        for (std::size_t n = 0; n <= 200; ++n) {
            for (std::size_t offset_a : {0, 1, 15}) {
                // Ties the second offset to the length, so the ranges' relative alignment varies:
                // offset_a 15 with n 20 gives 35 % 16 = 3.
                std::size_t offset_b = (offset_a + n) % 16;
                std::vector<unsigned char> a(offset_a + n);
                std::vector<unsigned char> b(offset_b + n);
                for (std::size_t i = 0; i < n; ++i) {
                    a[offset_a + i] = b[offset_b + i] = static_cast<unsigned char>(rng());
                }
                unsigned char* pa = a.data() + offset_a;
                unsigned char* pb = b.data() + offset_b;
                ASSERT_EQ(first_difference_with(path, pa, pb, n), n) << "length " << n;
                for (std::size_t at = 0; at < n; ++at) {
                    // A difference in one bit only, the high or the low one.
                    unsigned char flip = (at % 2) ? 0x80 : 0x01;
                    pb[at] ^= flip;
                    // Lies between at + 1 and n, and n means no second difference. With n 10, at 3
                    // gives 4 + 21 % 7 = 4, while at 9 gives 10, so none.
                    std::size_t later = at + 1 + (at * 7) % (n - at);
                    if (later < n) {
                        pb[later] ^= 0xFF;
                    }
                    ASSERT_EQ(first_difference_with(path, pa, pb, n), at)
                        << "length " << n << " at " << at << " offset " << offset_a;
                    if (later < n) {
                        pb[later] ^= 0xFF;
                    }
                    // The same XOR again restores the byte, so the ranges are equal before the
                    // next position.
                    pb[at] ^= flip;
                }
            }
        }
    }
}

TEST(FirstDifference, RandomRangesMatchDefinition) {
    std::mt19937_64 rng(8675309);
    const auto paths = difference_paths();
    for (int round = 0; round < 300; ++round) {
        std::size_t n = static_cast<std::size_t>(rng() % (round % 3 == 0 ? 70000 : 9000));
        std::vector<unsigned char> a(n);
        for (unsigned char& byte : a) {
            byte = static_cast<unsigned char>(rng());
        }
        std::vector<unsigned char> b = a;
        // None, one or many differences, anywhere.
        std::size_t changes = rng() % 3 == 0 ? 0 : 1 + rng() % 4;
        // The test of n keeps rng() % n from dividing by zero when the range is empty.
        for (std::size_t k = 0; k < changes && n > 0; ++k) {
            // The mask is 1 to 255, so each change alters its byte, but two on the same byte can
            // cancel out; the expected index is therefore computed from the final bytes.
            b[rng() % n] ^= static_cast<unsigned char>(1 + rng() % 255);
        }
        std::size_t expected = reference_difference(a.data(), b.data(), n);
        EXPECT_EQ(first_difference(a.data(), b.data(), n), expected) << "round " << round;
        for (DifferencePath path : paths) {
            ASSERT_EQ(first_difference_with(path, a.data(), b.data(), n), expected)
                << path_name(path) << " round " << round << " length " << n;
        }
    }
}

} // namespace
