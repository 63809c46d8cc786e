#include "dos/format.h"

#include <climits>
#include <cstdint>

namespace {

struct Output {
    char* buffer;
    std::size_t capacity;
    std::size_t length; // of the whole text, also past the capacity
};

void put(Output& out, char c) {
    if (out.length + 1 < out.capacity) {
        out.buffer[out.length] = c;
    }
    ++out.length;
}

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
    int precision = -1;
};

// Text of up to length characters, padded to the width.
void put_text(Output& out, const Field& field, const char* text, std::size_t length) {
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

void put_number(Output& out, const Field& field, std::uint64_t magnitude, bool negative,
                unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[24];
    int count = 0;
    // 32-bit steps where the value allows: a 386 has no 64-bit division.
    while (magnitude > 0xFFFFFFFFu) {
        text[count++] = digits[magnitude % base];
        magnitude /= base;
    }
    for (std::uint32_t small = static_cast<std::uint32_t>(magnitude); small != 0; small /= base) {
        text[count++] = digits[small % base];
    }
    int precision = field.precision < 0 ? 1 : field.precision;
    int zeros = precision > count ? precision - count : 0;
    char sign = negative ? '-' : field.sign;
    int length = count + zeros + (sign != 0 ? 1 : 0);
    int padding = field.width > length ? field.width - length : 0;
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

int parse_count(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    return value;
}

enum class Size { INT, CHAR, SHORT, LONG, LONG_LONG, INTMAX, SIZE, PTRDIFF };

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
        const char* start = p++;
        Field field;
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
        if (conversion != 0) {
            ++p;
        }
        switch (conversion) {
        case 'd':
        case 'i': {
            std::int64_t value = signed_argument(args, size);
            std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                                : static_cast<std::uint64_t>(value);
            put_number(out, field, magnitude, value < 0, 10, false);
            break;
        }
        case 'u':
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
            Field digits;
            digits.precision = static_cast<int>(sizeof value * 2);
            put_number(out, digits, value, false, 16, false);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            put_text(out, field, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            std::size_t length = 0;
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
