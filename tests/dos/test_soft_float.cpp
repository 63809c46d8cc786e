/*
 * Holds division and unsigned conversion on 64-bit patterns against the host's own double
 * arithmetic, and comparison against a table of expected orders. Comparing patterns rather than
 * values also catches a wrong sign of zero or a wrong last bit. The first two tests go from chosen
 * edge cases to 100,000 values drawn from a fixed seed.
 */
#include "dos/soft_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The host's own double arithmetic is the reference, bit for bit.
TEST(SoftFloat, DividesAsTheHardwareDoes) {
    const double cases[][2] = {
        {1, 3}, {2, 3}, {10, 4}, {1e300, 1e-5}, {123456789, 1000}, {999.5, 1000},
        {-7, 2}, {7, -0.1}, {0, 5}, {5, 0}, {-5, 0}, {1.5, 1.5}, {4.5e15, 1000},
        {1e308, 1e-10}, {std::numeric_limits<double>::infinity(), 2}, {3, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(soft_divide(bits(c[0]), bits(c[1])), bits(c[0] / c[1])) << c[0] << " / " << c[1];
    }
    // Only being a NaN is asked for, since the sign and payload of a NaN may differ between hosts.
    EXPECT_TRUE(std::isnan(std::bit_cast<double>(soft_divide(bits(0.0), bits(0.0)))));
    std::mt19937_64 random(20);
    std::uniform_real_distribution<double> mantissa(1, 2);
    // The quotients stay between 2^-601 and 2^601, so these draws meet neither overflow nor
    // subnormal results.
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int i = 0; i < 100000; ++i) {
        double a = std::ldexp(mantissa(random), exponent(random));
        double b = std::ldexp(mantissa(random), exponent(random));
        ASSERT_EQ(soft_divide(bits(a), bits(b)), bits(a / b)) << a << " / " << b;
    }
}

TEST(SoftFloat, ConvertsUnsignedToTheNearest) {
    // Ties go to the even neighbor: 2^53 + 1 becomes 2^53, but 2^53 + 3 becomes 2^53 + 4. Above
    // 2^63 doubles lie 2048 apart, so ...400 is a tie and ...401 rounds up.
    const std::uint64_t cases[] = {0, 1, 999, 1000, (std::uint64_t{1} << 53) - 1,
                                   std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1,
                                   (std::uint64_t{1} << 53) + 3, 0x8000000000000400u,
                                   0x8000000000000C00u, 0x8000000000000401u,
                                   std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t value : cases) {
        EXPECT_EQ(soft_from_unsigned(value), bits(static_cast<double>(value))) << value;
    }
    std::mt19937_64 random(21);
    for (int i = 0; i < 100000; ++i) {
        // The shift by 0 to 63 bits spreads the values over all magnitudes.
        std::uint64_t value = random() >> (random() % 64);
        ASSERT_EQ(soft_from_unsigned(value), bits(static_cast<double>(value))) << value;
    }
}

TEST(SoftFloat, Compares) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double a, b;
        int order;
    };
    // Zero and minus zero have different patterns but must compare equal.
    const Case cases[] = {
        {1, 2, -1}, {2, 1, 1}, {2, 2, 0}, {-1, 1, -1}, {-2, -1, -1}, {0.0, -0.0, 0},
        {999.5, 999.5, 0}, {999.4999, 999.5, -1}, {-infinity, 1e308, -1}, {infinity, 1e308, 1},
        {nan, 1, SOFT_UNORDERED}, {1, nan, SOFT_UNORDERED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(soft_compare(bits(c.a), bits(c.b)), c.order) << c.a << " ? " << c.b;
    }
}

} // namespace
