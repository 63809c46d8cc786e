// The C library's and libgcc's names for builtins.cpp, as GCC's code and
// libstdc++'s headers call them. libgcc itself cannot be linked: Debian's
// 32-bit copy starts its routines with endbr32, which no 386 or 486 (nor
// dosbox) knows.
#include "dos/builtins.h"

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

} // extern "C"
