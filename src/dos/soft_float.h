// IEEE 754 double arithmetic in integers, for a 386 without a 387: the few
// operations compiled code asks libgcc for (the DOS build has no libgcc).
// Values are the doubles' bit patterns. Subnormal results become zero.
#pragma once

#include <cstdint>

// a / b, rounded to nearest, ties to even.
std::uint64_t soft_divide(std::uint64_t a, std::uint64_t b);
// The double nearest to value (ties to even).
std::uint64_t soft_from_unsigned(std::uint64_t value);
// -1, 0 or 1 as a is below, equal to or above b; SOFT_UNORDERED if either is a NaN.
inline constexpr int SOFT_UNORDERED = 2;
int soft_compare(std::uint64_t a, std::uint64_t b);
