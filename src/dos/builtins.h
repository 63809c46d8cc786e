// What compiled code expects of a C library and of libgcc, under names of the
// program's own: libc.cpp gives them their standard names in the DOS build,
// and the host tests call them as they are. They call nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

void* bytes_copy(void* to, const void* from, std::size_t count);
void* bytes_move(void* to, const void* from, std::size_t count); // the ranges may overlap
void* bytes_fill(void* to, int value, std::size_t count);
int bytes_compare(const void* a, const void* b, std::size_t count); // as unsigned char
void* bytes_find(const void* from, int value, std::size_t count);   // nullptr if absent

std::size_t text_length(const char* text);
int text_compare(const char* a, const char* b); // as unsigned char
int text_compare_n(const char* a, const char* b, std::size_t count);
char* text_find(const char* text, int c); // the terminating NUL counts as in the text

// Quotient and remainder of 64-bit numbers with 32-bit instructions (the i386
// has no 64-bit division). A zero divisor gives all bits set and the dividend.
std::uint64_t divide_u64(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t& remainder);
// Truncates toward zero; the remainder takes the dividend's sign.
std::int64_t divide_i64(std::int64_t dividend, std::int64_t divisor, std::int64_t& remainder);
