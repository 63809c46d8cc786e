#pragma once

#include <cstddef>

constexpr std::size_t BLOCK_SIZE = 8192;

// Removes every CR (0x0D) and ^Z (0x1A) byte from the first count bytes of
// buffer, in place and keeping the order of the rest; returns what remains.
std::size_t strip_text(unsigned char* buffer, std::size_t count);

// The offset of the first CR or ^Z in the first count bytes of buffer, or count where
// there is none: what comes before it strip_text leaves as it is.
std::size_t first_dropped(const unsigned char* buffer, std::size_t count);
