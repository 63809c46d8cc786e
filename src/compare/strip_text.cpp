/*
 * Compacts in place without a branch: kept never passes i, so unread bytes survive.
 */
#include "compare/strip_text.h"

std::size_t strip_text(unsigned char* buffer, std::size_t count) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = buffer[i];
        buffer[kept] = b;
        kept += (b != 0x0D && b != 0x1A);
    }
    return kept;
}
