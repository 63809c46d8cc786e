/*
 * Plain loops that copy, fill, compare and search memory and strings, and a 64-bit division made
 * of 32-bit steps. Copying and comparing take four bytes at a time where both addresses allow it,
 * then finish byte by byte. The simpler cases lean on the general ones: a move that cannot harm
 * its source becomes a copy, a string comparison is a counted one without a real limit, and signed
 * division works on magnitudes. Nothing is kept between calls.
 */
#include "dos/builtins.h"

// Built with -fno-tree-loop-distribute-patterns: GCC would otherwise turn
// these loops into calls to the very routines they define.

namespace {

// Words that may hold bytes of any type.
using Word = std::uint32_t __attribute__((may_alias));

} // namespace

void* bytes_copy(void* to, const void* from, std::size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    // The OR of the two addresses has its low two bits clear only if both are multiples of 4. A
    // count of 10 then takes two words here and leaves 2 bytes to the loop below.
    if (((reinterpret_cast<std::uintptr_t>(d) | reinterpret_cast<std::uintptr_t>(s)) & 3) == 0) {
        for (; count >= 4; count -= 4, d += 4, s += 4) {
            *reinterpret_cast<Word*>(d) = *reinterpret_cast<const Word*>(s);
        }
    }
    while (count-- != 0) {
        *d++ = *s++;
    }
    return to;
}

void* bytes_move(void* to, const void* from, std::size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    // The subtraction is unsigned, so a d below s wraps to a huge distance and passes. With s at
    // 100 and count 8, d at 104 gives 4 and must go backward, while d at 96 or 108 can go forward.
    if (reinterpret_cast<std::uintptr_t>(d) - reinterpret_cast<std::uintptr_t>(s) >= count) {
        // d is below s, or past the end of what it copies from.
        return bytes_copy(to, from, count);
    }
    // From the last byte down, so that each source byte is read before the copy overwrites it.
    while (count-- != 0) {
        d[count] = s[count];
    }
    return to;
}

void* bytes_fill(void* to, int value, std::size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    while (count-- != 0) {
        *d++ = static_cast<unsigned char>(value);
    }
    return to;
}

int bytes_compare(const void* a, const void* b, std::size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    std::size_t i = 0;
    // Word by word up to the first word that differs (file buffers are
    // aligned), then byte by byte.
    if (((reinterpret_cast<std::uintptr_t>(x) | reinterpret_cast<std::uintptr_t>(y)) & 3) == 0) {
        // The word that differs is left to the byte loop: on a little-endian machine a word
        // comparison would rank its last byte first.
        while (i + 4 <= count &&
               *reinterpret_cast<const Word*>(x + i) == *reinterpret_cast<const Word*>(y + i)) {
            i += 4;
        }
    }
    for (; i < count; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

void* bytes_find(const void* from, int value, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] == static_cast<unsigned char>(value)) {
            return const_cast<unsigned char*>(p + i);
        }
    }
    return nullptr;
}

std::size_t text_length(const char* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

int text_compare(const char* a, const char* b) {
    // The largest size_t serves as the limit, so a difference or the NUL ends the comparison.
    return text_compare_n(a, b, static_cast<std::size_t>(-1));
}

int text_compare_n(const char* a, const char* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        // Both strings end here, since x equals y; going on would read past their NULs.
        if (x == 0) {
            break;
        }
    }
    return 0;
}

char* text_find(const char* text, int c) {
    for (;; ++text) {
        // Tested before the end check, so that searching for 0 finds the terminator.
        if (*text == static_cast<char>(c)) {
            return const_cast<char*>(text);
        }
        if (*text == 0) {
            return nullptr;
        }
    }
}

std::uint64_t divide_u64(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t& remainder) {
    if (divisor == 0) {
        remainder = dividend;
        return ~std::uint64_t{0};
    }
    if (dividend < divisor) {
        remainder = dividend;
        return 0;
    }
    // The divisor is no larger than the dividend here, so it fits in 32 bits too and one division
    // does.
    if ((dividend >> 32) == 0) {
        std::uint32_t n = static_cast<std::uint32_t>(dividend);
        std::uint32_t d = static_cast<std::uint32_t>(divisor);
        remainder = n % d;
        return n / d;
    }
    // Shift and subtract, from the dividend's highest bit down.
    int bit = 63;
    // This ends because the dividend is at least the divisor, which is not zero.
    while ((dividend >> bit) == 0) {
        --bit;
    }
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;
    for (; bit >= 0; --bit) {
        // The bit about to be shifted out of rest. If it is set, the true value has 65 bits and
        // exceeds any divisor, and the subtraction modulo 2^64 still leaves the right rest.
        bool carry = (rest >> 63) != 0;
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (carry || rest >= divisor) {
            rest -= divisor;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    remainder = rest;
    return quotient;
}

std::int64_t divide_i64(std::int64_t dividend, std::int64_t divisor, std::int64_t& remainder) {
    // Negated as unsigned, so that the lowest int64_t gives 2^63 without overflow. For -7 / 2 the
    // magnitudes 7 and 2 give 3 and 1, which become -3 and -1.
    std::uint64_t n = dividend < 0 ? 0 - static_cast<std::uint64_t>(dividend)
                                   : static_cast<std::uint64_t>(dividend);
    std::uint64_t d =
        divisor < 0 ? 0 - static_cast<std::uint64_t>(divisor) : static_cast<std::uint64_t>(divisor);
    std::uint64_t rest = 0;
    std::uint64_t quotient = divide_u64(n, d, rest);
    remainder = static_cast<std::int64_t>(dividend < 0 ? 0 - rest : rest);
    return static_cast<std::int64_t>((dividend < 0) != (divisor < 0) ? 0 - quotient : quotient);
}
