/*
 * Computes a CRC-16 a byte at a time from a table that crc16_build_table must fill before the
 * first update.
 */
#include "listing/crc16.h"

std::uint16_t crc_table[256];

void crc16_build_table() {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned a = i;
        for (int bit = 0; bit < 8; ++bit) {
            a = (a & 1) ? (a >> 1) ^ 0x8408 : a >> 1;
        }
        crc_table[i] = static_cast<std::uint16_t>(a);
    }
}

std::uint16_t crc16_update(std::size_t count, const unsigned char* buffer, std::uint16_t crc) {
    // Inverted here and again on return, so one call's result can seed the next.
    unsigned c = static_cast<std::uint16_t>(~crc);
    for (std::size_t i = 0; i < count; ++i) {
        c = (c >> 8) ^ crc_table[(c ^ buffer[i]) & 0xFF];
    }
    return static_cast<std::uint16_t>(~c);
}
