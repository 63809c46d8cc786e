/*
 * Turns a printf-style format and its arguments into text in a buffer of fixed capacity. The
 * parser at the end collects each conversion's flags, width and precision in a Field, fetches the
 * argument at the size given, and passes both to a writer for text, integers or fixed-point
 * numbers. The writers share one Output, which goes on counting when the buffer is full, so the
 * full length comes out even of a cut text. Fixed-point output uses big-integer arithmetic on the
 * bits of the double, with no floating-point operations.
 */
#include "dos/format.h"

#include <bit>
#include <climits>
#include <cstdint>

namespace {

// The destination of one formatting call. The length is also the next write position, so writers
// need no position of their own.
struct Output {
    char* buffer;
    std::size_t capacity;
    std::size_t length; // of the whole text, also past the capacity
};

void put(Output& out, char c) {
    // Keeps the last byte for the NUL: with capacity 4, characters go to indexes 0 to 2. With
    // capacity 0 or 1 nothing is stored, so a null buffer is fine with capacity 0.
    if (out.length + 1 < out.capacity) {
        out.buffer[out.length] = c;
    }
    ++out.length;
}

// A count of 0 or less writes nothing.
void put_repeated(Output& out, char c, int count) {
    for (int i = 0; i < count; ++i) {
        put(out, c);
    }
}

struct Field {
    bool left = false;
    bool zero = false;
    char sign = 0; // '+' or ' ' for a positive signed number
    int width = 0;
    // -1 means no precision was given, which differs from 0: an integer 0 prints as "0" without
    // one and as nothing with precision 0.
    int precision = -1;
};

// Text of up to length characters, padded to the width.
void put_text(Output& out, const Field& field, const char* text, std::size_t length) {
    // Text is padded with spaces only; the zero flag has no effect here.
    int padding =
        field.width > static_cast<int>(length) ? field.width - static_cast<int>(length) : 0;
    if (!field.left) {
        put_repeated(out, ' ', padding);
    }
    for (std::size_t i = 0; i < length; ++i) {
        put(out, text[i]);
    }
    if (field.left) {
        put_repeated(out, ' ', padding);
    }
}

// Collects the digits lowest first, then writes them backwards after the padding, sign and zeros.
// The caller passes the sign apart from the magnitude, so the most negative 64-bit value fits too.
void put_number(Output& out, const Field& field, std::uint64_t magnitude, bool negative,
                unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A 64-bit value has at most 20 decimal or 16 hex digits; a base as small as 2 would overflow
    // this.
    char text[24];
    int count = 0;
    // 32-bit steps where the value allows: a 386 has no 64-bit division.
    while (magnitude > 0xFFFFFFFFu) {
        text[count++] = digits[magnitude % base];
        magnitude /= base;
    }
    // A value of 0 yields no digit here; its "0" comes from the default precision of 1 below.
    for (std::uint32_t small = static_cast<std::uint32_t>(magnitude); small != 0; small /= base) {
        text[count++] = digits[small % base];
    }
    int precision = field.precision < 0 ? 1 : field.precision;
    int zeros = precision > count ? precision - count : 0;
    char sign = negative ? '-' : field.sign;
    int length = count + zeros + (sign != 0 ? 1 : 0);
    int padding = field.width > length ? field.width - length : 0;
    // The padding becomes zeros between sign and digits, unless left-justified or given a
    // precision. For %06d and -42, the length is 3 and the padding 3, which gives "-00042".
    if (field.zero && !field.left && field.precision < 0) {
        zeros += padding;
        padding = 0;
    }
    if (!field.left) {
        put_repeated(out, ' ', padding);
    }
    if (sign != 0) {
        put(out, sign);
    }
    put_repeated(out, '0', zeros);
    while (count > 0) {
        put(out, text[--count]);
    }
    if (field.left) {
        put_repeated(out, ' ', padding);
    }
}

// A large unsigned number in 32-bit limbs, least significant first: enough
// for the largest double times 10 to the largest precision.
constexpr int MOST_FIXED_PRECISION = 100;
// 4 bits per decimal are enough because 10 < 2^4. This comes to 1477 / 32 + 2 = 48 limbs, the
// spare ones taking the carries and the extra limb that wide_shift_left writes.
constexpr int WIDE_LIMBS = (1024 + 53 + MOST_FIXED_PRECISION * 4) / 32 + 2;

struct Wide {
    std::uint32_t limb[WIDE_LIMBS] = {};
    int count = 0; // limbs in use; the highest is not 0
};

// The product plus carry cannot overflow 64 bits. A final carry takes a new limb, so the caller
// must leave room for one; a zero number has no limbs and stays zero.
void wide_multiply(Wide& n, std::uint32_t factor) {
    std::uint32_t carry = 0;
    for (int i = 0; i < n.count; ++i) {
        std::uint64_t product = std::uint64_t{n.limb[i]} * factor + carry;
        n.limb[i] = static_cast<std::uint32_t>(product);
        carry = static_cast<std::uint32_t>(product >> 32);
    }
    if (carry != 0) {
        n.limb[n.count++] = carry;
    }
}

// Divides by divisor; returns the remainder.
std::uint32_t wide_divide(Wide& n, std::uint32_t divisor) {
    std::uint32_t rest = 0;
    for (int i = n.count - 1; i >= 0; --i) {
        // The remainder so far is below the divisor, so each quotient fits in 32 bits.
        std::uint64_t part = std::uint64_t{rest} << 32 | n.limb[i];
        n.limb[i] = static_cast<std::uint32_t>(part / divisor);
        rest = static_cast<std::uint32_t>(part % divisor);
    }
    // Drops zero limbs from the top, so that zero ends up with count 0; wide_digits relies on this
    // to stop.
    while (n.count > 0 && n.limb[n.count - 1] == 0) {
        --n.count;
    }
    return rest;
}

// Bits above the limbs in use read as 0, so a large index needs no check by the caller.
bool wide_bit(const Wide& n, int bit) {
    return bit / 32 < n.count && (n.limb[bit / 32] >> (bit % 32) & 1) != 0;
}

// Whether any bit below bit is set.
bool wide_any_below(const Wide& n, int bit) {
    for (int i = 0; i < n.count && i * 32 < bit; ++i) {
        // For bit 40, limb 0 is tested whole and limb 1 with mask 0xFF. Whole limbs need their own
        // case because shifting a 32-bit value by 32 is undefined.
        std::uint32_t mask = bit - i * 32 >= 32 ? 0xFFFFFFFFu : (1u << (bit - i * 32)) - 1;
        if ((n.limb[i] & mask) != 0) {
            return true;
        }
    }
    return false;
}

void wide_shift_left(Wide& n, int bits) {
    int limbs = bits / 32;
    int rest = bits % 32;
    // Goes from the top down, so that no limb is overwritten before it is read. The high half is
    // ORed into the limb the previous step wrote; for the top limb that target is unused and must
    // still be 0.
    for (int i = n.count - 1; i >= 0; --i) {
        std::uint64_t part = std::uint64_t{n.limb[i]} << rest;
        n.limb[i + limbs + 1] |= static_cast<std::uint32_t>(part >> 32);
        n.limb[i + limbs] = static_cast<std::uint32_t>(part);
    }
    for (int i = 0; i < limbs; ++i) {
        n.limb[i] = 0;
    }
    n.count += limbs + 1;
    while (n.count > 0 && n.limb[n.count - 1] == 0) {
        --n.count;
    }
}

void wide_shift_right(Wide& n, int bits) {
    int limbs = bits / 32;
    int rest = bits % 32;
    // Goes upwards, as each result comes from limbs at the same place or higher. The bits shifted
    // out are lost, so anything needed for rounding must be read before.
    for (int i = 0; i < n.count; ++i) {
        std::uint64_t part = i + limbs < n.count ? n.limb[i + limbs] : 0;
        if (i + limbs + 1 < n.count) {
            part |= std::uint64_t{n.limb[i + limbs + 1]} << 32;
        }
        n.limb[i] = static_cast<std::uint32_t>(part >> rest);
    }
    n.count = n.count > limbs ? n.count - limbs : 0;
    while (n.count > 0 && n.limb[n.count - 1] == 0) {
        --n.count;
    }
}

// The digits of a number, most significant first, at least least_digits of
// them (zeros in front); returns how many.
int wide_digits(Wide n, char* digits, int least_digits) {
    // Ten places per limb are enough, as 2^32 is below 10^10. The number is passed by value
    // because the divisions below use it up.
    char reversed[WIDE_LIMBS * 10];
    int count = 0;
    while (n.count > 0) {
        // 10^9 is the largest power of ten that fits in 32 bits, so each long division yields nine
        // digits.
        std::uint32_t group = wide_divide(n, 1000000000);
        // Inner groups need their zeros: 1000000005 gives the groups 5 and 1, and the 5 must fill
        // nine places. Only the zeros of the top group are removed afterwards.
        for (int k = 0; k < 9; ++k, group /= 10) {
            reversed[count++] = static_cast<char>('0' + group % 10);
        }
    }
    while (count > 0 && reversed[count - 1] == '0') {
        --count;
    }
    while (count < least_digits) {
        reversed[count++] = '0';
    }
    for (int k = 0; k < count; ++k) {
        digits[k] = reversed[count - 1 - k];
    }
    return count;
}

// %f: the exact value of the double rounded to precision decimals, ties to
// the even digit, as the C library writes it.
void put_fixed(Output& out, const Field& field, double value, bool upper) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    bool negative = (bits >> 63) != 0;
    int exponent = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int precision = field.precision < 0 ? 6 : field.precision;
    // The limbs and the digit buffers are sized for this limit, so it must be applied before the
    // scaling.
    precision = precision < MOST_FIXED_PRECISION ? precision : MOST_FIXED_PRECISION;
    char text[WIDE_LIMBS * 10 + 2];
    int length = 0;
    bool finite = exponent != 0x7FF;
    if (!finite) {
        // An exponent field of all ones marks infinity when the mantissa is 0 and NaN otherwise.
        const char* word = mantissa != 0 ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        for (; word[length] != 0; ++length) {
            text[length] = word[length];
        }
    } else {
        // value = mantissa * 2^shift, scaled by 10^precision and rounded.
        int shift = exponent == 0 ? -1074 : exponent - 1075;
        // Normal numbers have an implied top bit; subnormal ones have none and share the lowest
        // exponent. So 1.0 becomes 2^52 with shift -52.
        if (exponent != 0) {
            mantissa |= std::uint64_t{1} << 52;
        }
        Wide n;
        n.limb[0] = static_cast<std::uint32_t>(mantissa);
        n.limb[1] = static_cast<std::uint32_t>(mantissa >> 32);
        n.count = n.limb[1] != 0 ? 2 : n.limb[0] != 0 ? 1 : 0;
        // Scaling comes before the right shift, so the wanted decimals are part of the integer
        // when the fraction is cut off.
        for (int k = 0; k < precision; ++k) {
            wide_multiply(n, 10);
        }
        if (shift > 0) {
            wide_shift_left(n, shift);
        } else if (shift < 0) {
            // Read before the shift discards them: the highest bit dropped, and whether anything
            // lies below it. 0.125 with two decimals is 12.5, an exact tie, and stays at the even
            // 12; 0.375 is 37.5 and goes up to 38.
            bool half = wide_bit(n, -shift - 1);
            bool more = wide_any_below(n, -shift - 1);
            wide_shift_right(n, -shift);
            if (half && (more || wide_bit(n, 0))) {
                // n + 1; the limbs have room for a carry out of the top one.
                int i = 0;
                while (i < n.count && ++n.limb[i] == 0) {
                    ++i;
                }
                // Also reached when the shift left no limbs at all: 0.75 without decimals goes
                // from 0 to 1.
                if (i == n.count) {
                    n.limb[n.count++] = 1;
                }
            }
        }
        char digits[WIDE_LIMBS * 10];
        // One digit more than the decimals guarantees a digit before the point: 0.05 with two
        // decimals is 5, padded to "005" and written "0.05".
        int count = wide_digits(n, digits, precision + 1);
        for (int k = 0; k < count; ++k) {
            // With precision 0 this index is never reached, so no point is written.
            if (k == count - precision) {
                text[length++] = '.';
            }
            text[length++] = digits[k];
        }
    }
    // The sign comes from the sign bit, so -0.0 and negative values that round to zero keep their
    // '-'.
    char sign = negative ? '-' : field.sign;
    int whole = length + (sign != 0 ? 1 : 0);
    int padding = field.width > whole ? field.width - whole : 0;
    int zeros = 0;
    // Unlike in put_number, a precision does not cancel the zero flag. Infinity and NaN are padded
    // with spaces.
    if (field.zero && !field.left && finite) {
        zeros = padding;
        padding = 0;
    }
    if (!field.left) {
        put_repeated(out, ' ', padding);
    }
    if (sign != 0) {
        put(out, sign);
    }
    put_repeated(out, '0', zeros);
    for (int k = 0; k < length; ++k) {
        put(out, text[k]);
    }
    if (field.left) {
        put_repeated(out, ' ', padding);
    }
}

// Moves p past the digits; without any the result is 0, so "%.f" means no decimals.
int parse_count(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        // Further digits are skipped once the value has six, which keeps it at 999999 or less and
        // the int from overflowing.
        if (value < 100000) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    return value;
}

enum class Size { INT, CHAR, SHORT, LONG, LONG_LONG, INTMAX, SIZE, PTRDIFF };

// Takes the list by reference, so the next conversion goes on after this argument. Narrow types
// arrive promoted to int and are cut back here: 300 with %hhd gives 44.
std::int64_t signed_argument(va_list& arguments, Size size) {
    switch (size) {
    case Size::CHAR:
        return static_cast<signed char>(va_arg(arguments, int));
    case Size::SHORT:
        return static_cast<short>(va_arg(arguments, int));
    case Size::LONG:
        return va_arg(arguments, long);
    case Size::LONG_LONG:
        return va_arg(arguments, long long);
    case Size::INTMAX:
        return va_arg(arguments, std::intmax_t);
    case Size::SIZE:
    case Size::PTRDIFF:
        return va_arg(arguments, std::ptrdiff_t);
    case Size::INT:
        break;
    }
    return va_arg(arguments, int);
}

std::uint64_t unsigned_argument(va_list& arguments, Size size) {
    switch (size) {
    case Size::CHAR:
        // Narrowing before the widening to 64 bits drops the upper bits: -1 passed to %hhu gives
        // 255.
        return static_cast<unsigned char>(va_arg(arguments, unsigned));
    case Size::SHORT:
        return static_cast<unsigned short>(va_arg(arguments, unsigned));
    case Size::LONG:
        return va_arg(arguments, unsigned long);
    case Size::LONG_LONG:
        return va_arg(arguments, unsigned long long);
    case Size::INTMAX:
        return va_arg(arguments, std::uintmax_t);
    case Size::SIZE:
    case Size::PTRDIFF:
        return va_arg(arguments, std::size_t);
    case Size::INT:
        break;
    }
    return va_arg(arguments, unsigned);
}

} // namespace

std::size_t vformat_to_buffer(char* buffer, std::size_t capacity, const char* format,
                              va_list arguments) {
    Output out{buffer, capacity, 0};
    // A copy, so that the routines taking arguments can share it by reference
    // on every ABI (va_list is an array on some).
    va_list args;
    va_copy(args, arguments);
    const char* p = format;
    while (*p != 0) {
        if (*p != '%') {
            put(out, *p++);
            continue;
        }
        // Kept so that an unknown conversion can be copied out from its '%'.
        const char* start = p++;
        Field field;
        // Flags may come in any order and repeat; '+' wins over ' ' wherever it stands. Zeros are
        // taken here as flags, so a width starts at its first other digit.
        for (;; ++p) {
            if (*p == '-') {
                field.left = true;
            } else if (*p == '0') {
                field.zero = true;
            } else if (*p == '+') {
                field.sign = '+';
            } else if (*p == ' ') {
                if (field.sign == 0) {
                    field.sign = ' ';
                }
            } else {
                break;
            }
        }
        if (*p == '*') {
            ++p;
            field.width = va_arg(args, int);
            if (field.width < 0) {
                field.left = true;
                // INT_MIN has no positive counterpart in an int, so it counts as no width.
                field.width = field.width == INT_MIN ? 0 : -field.width;
            }
        } else {
            field.width = parse_count(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                field.precision = va_arg(args, int);
                if (field.precision < 0) {
                    field.precision = -1;
                }
            } else {
                field.precision = parse_count(p);
            }
        }
        Size size = Size::INT;
        if (*p == 'h') {
            size = p[1] == 'h' ? Size::CHAR : Size::SHORT;
            p += size == Size::CHAR ? 2 : 1;
        } else if (*p == 'l') {
            size = p[1] == 'l' ? Size::LONG_LONG : Size::LONG;
            p += size == Size::LONG_LONG ? 2 : 1;
        } else if (*p == 'j') {
            size = Size::INTMAX;
            ++p;
        } else if (*p == 'z') {
            size = Size::SIZE;
            ++p;
        } else if (*p == 't') {
            size = Size::PTRDIFF;
            ++p;
        }
        char conversion = *p;
        // A format that ends inside a conversion leaves p on the NUL, so the outer loop still
        // stops there.
        if (conversion != 0) {
            ++p;
        }
        switch (conversion) {
        case 'd':
        case 'i': {
            std::int64_t value = signed_argument(args, size);
            // Negating as unsigned also works for the most negative value, whose magnitude 2^63
            // does not fit in the signed type.
            std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                                : static_cast<std::uint64_t>(value);
            put_number(out, field, magnitude, value < 0, 10, false);
            break;
        }
        case 'u':
            // '+' and ' ' apply to signed conversions only.
            field.sign = 0;
            put_number(out, field, unsigned_argument(args, size), false, 10, false);
            break;
        case 'x':
        case 'X':
            field.sign = 0;
            put_number(out, field, unsigned_argument(args, size), false, 16, conversion == 'X');
            break;
        case 'p': {
            std::uintptr_t value = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
            put(out, '0');
            put(out, 'x');
            // A fresh Field, so width and flags given with %p have no effect; the precision alone
            // sets the digits, 8 for a 4-byte pointer.
            Field digits;
            digits.precision = static_cast<int>(sizeof value * 2);
            put_number(out, digits, value, false, 16, false);
            break;
        }
        case 'f':
        case 'F':
            put_fixed(out, field, va_arg(args, double), conversion == 'F');
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            // The length is passed explicitly, so a NUL character is written and counted like
            // others.
            put_text(out, field, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            std::size_t length = 0;
            // The precision is tested before the character is read, so "%.3s" reads at most three
            // characters and the text needs no NUL after them.
            while ((field.precision < 0 || length < static_cast<std::size_t>(field.precision)) &&
                   text[length] != 0) {
                ++length;
            }
            put_text(out, field, text, length);
            break;
        }
        case '%':
            put(out, '%');
            break;
        default:
            while (start != p) {
                put(out, *start++);
            }
            break;
        }
    }
    va_end(args);
    if (capacity > 0) {
        // "hello" with capacity 4 stores "hel" and a NUL at index 3, and 5 is returned.
        buffer[out.length < capacity ? out.length : capacity - 1] = 0;
    }
    return out.length;
}

std::size_t format_to_buffer(char* buffer, std::size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::size_t length = vformat_to_buffer(buffer, capacity, format, arguments);
    va_end(arguments);
    return length;
}
