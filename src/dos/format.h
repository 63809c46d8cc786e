// printf-style formatting of the program's own, for a runtime without a C
// library. It calls nothing else, so it builds and is tested on any host.
//
// Conversions: %d %i %u %x %X %f %F %c %s %p %%; flags '-' (left-justify),
// '0' (pad numbers with zeros), '+' and ' ' (sign of a positive %d or %f); a
// width (digits or '*'); a precision ('.' then digits or '*': the least
// digits of a number, the decimals of a %f (6 without one, at most 100), the
// most characters of a %s); sizes hh, h, l, ll, j, z, t. %f writes the exact
// value rounded, ties to the even digit, as the C library does; %p writes 0x
// and every hex digit of the address; a null %s writes "(null)". Anything
// else after a '%' (%e, %g, %n, %o) is written as it stands and takes no
// argument.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes at most capacity - 1 characters and a terminating NUL (nothing when
// capacity is 0); returns the length of the whole text, as snprintf does.
std::size_t format_to_buffer(char* buffer, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::size_t vformat_to_buffer(char* buffer, std::size_t capacity, const char* format,
                              va_list arguments) __attribute__((format(printf, 3, 0)));

// Appends to a text with size(), resize() and data(), such as std::string.
template <class Text>
void vformat_append(Text& text, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
template <class Text>
void format_append(Text& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class Text> void vformat_append(Text& text, const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    std::size_t old_size = text.size();
    std::size_t length = vformat_to_buffer(nullptr, 0, format, arguments);
    text.resize(old_size + length);
    // The terminating NUL lands on the one a std::string keeps after its text.
    vformat_to_buffer(text.data() + old_size, length + 1, format, again);
    va_end(again);
}

template <class Text> void format_append(Text& text, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vformat_append(text, format, arguments);
    va_end(arguments);
}
