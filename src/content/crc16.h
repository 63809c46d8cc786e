// CRC-16/X-25: the reflected CRC-CCITT (0x8408), chained from a start value of 0.
#pragma once

#include <cstddef>
#include <cstdint>

// The 256 entries of the byte-wise table (entry 1 is 0x1189), built when the
// program is compiled.
const std::uint16_t* crc16_table();

// Continues crc over count bytes of buffer; the first call takes 0. Feeding the
// data in pieces of any sizes gives the same value as one call.
std::uint16_t crc16_update(std::size_t count, const unsigned char* buffer, std::uint16_t crc);

// The CRC of A followed by B, from crc1 = CRC of A, crc2 = CRC of B and length2 = the
// length of B in bytes (both CRCs chained from 0). Takes O(log length2) steps.
std::uint16_t crc16_combine(std::uint16_t crc1, std::uint16_t crc2, std::uint64_t length2);
