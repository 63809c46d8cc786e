/*
 * Divides, converts and compares doubles held as bit patterns, with integer operations alone.
 * Division and conversion each form a 55-bit significand, its leading 1 at bit 54, and a sticky
 * flag for what lies below; pack_rounded turns these into a double. Zeros, infinities and NaNs are
 * settled before that path, which takes only finite non-zero values.
 */
#include "dos/soft_float.h"

namespace {

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
constexpr std::uint64_t FRACTION = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t HIDDEN = std::uint64_t{1} << 52;
constexpr int EXPONENT_MAX = 2047;
constexpr std::uint64_t INFINITE = static_cast<std::uint64_t>(EXPONENT_MAX) << 52;
constexpr std::uint64_t QUIET_NAN = INFINITE | std::uint64_t{1} << 51;

int exponent_of(std::uint64_t bits) {
    return static_cast<int>(bits >> 52 & EXPONENT_MAX);
}

bool is_nan(std::uint64_t bits) {
    return exponent_of(bits) == EXPONENT_MAX && (bits & FRACTION) != 0;
}

// The significand with its leading 1 at bit 52, and its exponent, of a
// finite non-zero value (subnormals normalised).
void unpack(std::uint64_t bits, std::uint64_t& significand, int& exponent) {
    exponent = exponent_of(bits);
    significand = bits & FRACTION;
    if (exponent == 0) {
        // Subnormals have the scale of exponent 1, so counting starts there: the smallest one is
        // shifted 52 times and ends at -51. A zero would never leave the loop.
        exponent = 1;
        while ((significand & HIDDEN) == 0) {
            significand <<= 1;
            --exponent;
        }
    } else {
        significand |= HIDDEN;
    }
}

// significand has its leading 1 at bit 54, two more bits below the 53 kept;
// sticky says whether anything non-zero lies below those.
std::uint64_t pack_rounded(std::uint64_t sign, int exponent, std::uint64_t significand,
                           bool sticky) {
    std::uint64_t kept = significand >> 2;
    unsigned rest = static_cast<unsigned>(significand & 3);
    // A rest of 2 is exactly half unless sticky is set; a tie rounds up only an odd kept.
    if (rest > 2 || (rest == 2 && (sticky || (kept & 1) != 0))) {
        ++kept;
        if (kept == HIDDEN << 1) {
            kept >>= 1;
            ++exponent;
        }
    }
    if (exponent >= EXPONENT_MAX) {
        return sign | INFINITE;
    }
    // Tested after the rounding, so that a carry from exponent 0 to 1 still gives the smallest
    // normal number.
    if (exponent <= 0) {
        return sign;
    }
    return sign | static_cast<std::uint64_t>(exponent) << 52 | (kept & FRACTION);
}

} // namespace

std::uint64_t soft_divide(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sign = (a ^ b) & SIGN;
    if (is_nan(a) || is_nan(b)) {
        return QUIET_NAN;
    }
    bool a_zero = (a & ~SIGN) == 0;
    bool b_zero = (b & ~SIGN) == 0;
    bool a_infinite = (a & ~SIGN) == INFINITE;
    bool b_infinite = (b & ~SIGN) == INFINITE;
    // Goes first: the next test would turn both cases into zero.
    if ((a_zero && b_zero) || (a_infinite && b_infinite)) {
        return QUIET_NAN;
    }
    if (a_zero || b_infinite) {
        return sign;
    }
    if (b_zero || a_infinite) {
        return sign | INFINITE;
    }
    std::uint64_t dividend = 0;
    std::uint64_t divisor = 0;
    int a_exponent = 0;
    int b_exponent = 0;
    unpack(a, dividend, a_exponent);
    unpack(b, divisor, b_exponent);
    int exponent = a_exponent - b_exponent + 1023;
    // Brings the quotient into [1, 2), so that the first of the 55 steps yields a 1. For 1 / 3 the
    // exponent goes from 1022 to 1021, for 1.33 * 2^-2.
    if (dividend < divisor) {
        dividend <<= 1;
        --exponent;
    }
    // One quotient bit a step: 53 kept, two for the rounding.
    std::uint64_t quotient = 0;
    for (int i = 0; i < 55; ++i) {
        quotient <<= 1;
        if (dividend >= divisor) {
            dividend -= divisor;
            quotient |= 1;
        }
        dividend <<= 1;
    }
    return pack_rounded(sign, exponent, quotient, dividend != 0);
}

std::uint64_t soft_from_unsigned(std::uint64_t value) {
    if (value == 0) {
        return 0;
    }
    int top = 63;
    while ((value >> top & 1) == 0) {
        --top;
    }
    int exponent = 1023 + top;
    if (top <= 54) {
        return pack_rounded(0, exponent, value << (54 - top), false);
    }
    // For 2^64 - 1, 9 bits are dropped and rounding carries the exponent from 1086 to 1087, giving
    // 2^64.
    int dropped = top - 54;
    bool sticky = (value & ((std::uint64_t{1} << dropped) - 1)) != 0;
    return pack_rounded(0, exponent, value >> dropped, sticky);
}

int soft_compare(std::uint64_t a, std::uint64_t b) {
    if (is_nan(a) || is_nan(b)) {
        return SOFT_UNORDERED;
    }
    if (((a | b) & ~SIGN) == 0) {
        return 0; // +0 and -0
    }
    // Sign and magnitude as one ordered integer.
    auto key = [](std::uint64_t bits) {
        // Inverting a negative clears its top bit and reverses the order of magnitudes: -2 sorts
        // below -1, and both below the positives.
        return (bits & SIGN) != 0 ? ~bits : bits | SIGN;
    };
    std::uint64_t ka = key(a);
    std::uint64_t kb = key(b);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}
