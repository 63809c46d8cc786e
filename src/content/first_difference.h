// Where two byte ranges first differ: the raw and the text comparison of two files.
#pragma once

#include <cstddef>

// The offset of the first byte at which a and b differ within their first count bytes;
// count when they are equal.
std::size_t first_difference(const unsigned char* a, const unsigned char* b, std::size_t count);
