// Internal to the content room: the listing's step over one block of a file, on chosen
// kernel paths, so the tests can check its shortcuts on each path the processor has.
#pragma once

#include "content/checksums.h"
#include "content/crc16_detail.h"
#include "content/strip_text_detail.h"

#include <cstddef>

// Adds the count bytes of buffer, which follow what sums holds, to sums. Strips buffer
// in place.
void add_block_with(Crc16Path crc_path, StripPath strip_path, FileChecksums& sums,
                    unsigned char* buffer, std::size_t count);
