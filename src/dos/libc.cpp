// The C library's and libgcc's names for builtins.cpp and soft_float.cpp, as
// GCC's code and libstdc++'s headers call them, and the C library's errno, strerror and
// getenv. libgcc itself cannot be linked: Debian's 32-bit copy starts its
// routines with endbr32, which no 386 or 486 (nor dosbox) knows.
#include "dos/builtins.h"
#include "dos/dos.h"
#include "dos/runtime.h"
#include "dos/soft_float.h"

#include <bit>

#include <cerrno>
#include <cstdlib>

namespace {

// errno: by the C library's contract, one for the whole program.
int error_number = 0;

// The DOS error each errno value the program sets stands for.
int dos_error_of(int number) {
    switch (number) {
    case ENOENT:
        return DOS_FILE_NOT_FOUND;
    case EMFILE:
        return DOS_TOO_MANY_OPEN_FILES;
    case EACCES:
        return DOS_ACCESS_DENIED;
    case EBADF:
        return DOS_INVALID_HANDLE;
    case ENOMEM:
        return DOS_INSUFFICIENT_MEMORY;
    case ENOSPC:
        return DOS_DISK_FULL;
    case EIO:
        return DOS_GENERAL_FAILURE;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) noexcept {
    return bytes_copy(to, from, count);
}
void* memmove(void* to, const void* from, std::size_t count) noexcept {
    return bytes_move(to, from, count);
}
void* memset(void* to, int value, std::size_t count) noexcept {
    return bytes_fill(to, value, count);
}
int memcmp(const void* a, const void* b, std::size_t count) noexcept {
    return bytes_compare(a, b, count);
}
void* memchr(const void* from, int value, std::size_t count) noexcept {
    return bytes_find(from, value, count);
}
std::size_t strlen(const char* text) noexcept {
    return text_length(text);
}
int strcmp(const char* a, const char* b) noexcept {
    return text_compare(a, b);
}
int strncmp(const char* a, const char* b, std::size_t count) noexcept {
    return text_compare_n(a, b, count);
}
char* strchr(const char* text, int c) noexcept {
    return text_find(text, c);
}

int* __errno_location() noexcept {
    return &error_number;
}

char* strerror(int number) noexcept {
    const char* text = dos_error_text(dos_error_of(number));
    return const_cast<char*>(text != nullptr ? text : "Unknown error");
}

// The DOS environment: NAME=VALUE strings, each ended by a NUL, and a NUL
// after the last.
char* getenv(const char* name) noexcept {
    if (dos_process.environment_segment == 0) {
        return nullptr;
    }
    char* at = static_cast<char*>(dos_linear_pointer(dos_process.environment_segment * 16u));
    std::size_t length = text_length(name);
    for (; *at != 0; at += text_length(at) + 1) {
        if (text_compare_n(at, name, length) == 0 && at[length] == '=') {
            return at + length + 1;
        }
    }
    return nullptr;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
    std::uint64_t remainder = 0;
    return divide_u64(n, d, remainder);
}
std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
    std::uint64_t remainder = 0;
    divide_u64(n, d, remainder);
    return remainder;
}
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
    std::uint64_t rest = 0;
    std::uint64_t quotient = divide_u64(n, d, rest);
    if (remainder != nullptr) {
        *remainder = rest;
    }
    return quotient;
}
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
    std::int64_t remainder = 0;
    return divide_i64(n, d, remainder);
}
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
    std::int64_t remainder = 0;
    divide_i64(n, d, remainder);
    return remainder;
}
std::int64_t __divmoddi4(std::int64_t n, std::int64_t d, std::int64_t* remainder) {
    std::int64_t rest = 0;
    std::int64_t quotient = divide_i64(n, d, rest);
    if (remainder != nullptr) {
        *remainder = rest;
    }
    return quotient;
}

// Built with -mno-80387, GCC calls these for what double arithmetic the
// program has (the progress line's, which DOS never shows).
double __divdf3(double a, double b) {
    return std::bit_cast<double>(
        soft_divide(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)));
}
double __floatundidf(std::uint64_t value) {
    return std::bit_cast<double>(soft_from_unsigned(value));
}
// Negative only where a < b; an unordered pair counts as not below.
int __ltdf2(double a, double b) {
    int order = soft_compare(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
    return order == SOFT_UNORDERED ? 1 : order;
}
// Negative where a < b or unordered: not at or above.
int __gedf2(double a, double b) {
    int order = soft_compare(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
    return order == SOFT_UNORDERED ? -1 : order;
}

} // extern "C"
