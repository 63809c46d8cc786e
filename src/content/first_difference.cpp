/*
 * Finds the offset of the first unequal byte of two ranges, or count when there is none. The
 * public call picks a path once from the CPU features and passes it to the dispatcher, which runs
 * the NEON loop or falls back to the portable search. Both give the same offset, so the choice
 * affects only speed.
 */
#include "content/first_difference.h"
#include "content/cpu_features.h"

#include "content/first_difference_detail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__aarch64__) && defined(__ARM_NEON) && (defined(__GNUC__) || defined(__clang__))
#define VEMRO_DIFFERENCE_NEON 1
#include <arm_neon.h>
#else
#define VEMRO_DIFFERENCE_NEON 0
#endif

namespace {

// The C library's memcmp is vectorised on every host that matters, and most ranges
// compared are equal: it answers those; only a range known to differ is searched.
std::size_t difference_portable(const unsigned char* a, const unsigned char* b, std::size_t count) {
    // Testing count first keeps memcmp from being called on an empty range, where its pointers
    // would still have to be valid.
    if (count == 0 || std::memcmp(a, b, count) == 0) {
        return count;
    }
    return static_cast<std::size_t>(std::mismatch(a, a + count, b).first - a);
}

#if VEMRO_DIFFERENCE_NEON

// Nonzero lanes of an unequal mask as four bits per byte, lowest address lowest.
inline std::uint64_t nibble_mask(uint8x16_t unequal) {
    // Each 16-bit lane holds two mask bytes; shifting by 4 and narrowing keeps one nibble of each,
    // so 0xFF00 becomes 0xF0.
    uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(unequal), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

inline std::size_t first_in(uint8x16_t equal) {
    // Needs at least one unequal lane, as __builtin_ctzll is undefined for 0. If byte 5 is the
    // first to differ, the lowest set bit is 20, and 20 / 4 gives 5.
    return static_cast<std::size_t>(__builtin_ctzll(nibble_mask(vmvnq_u8(equal))) / 4);
}

// One pass: 64 bytes a step, the position found in the step where a lane differs.
std::size_t difference_neon(const unsigned char* a, const unsigned char* b, std::size_t count) {
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        uint8x16_t e0 = vceqq_u8(vld1q_u8(a + i), vld1q_u8(b + i));
        uint8x16_t e1 = vceqq_u8(vld1q_u8(a + i + 16), vld1q_u8(b + i + 16));
        uint8x16_t e2 = vceqq_u8(vld1q_u8(a + i + 32), vld1q_u8(b + i + 32));
        uint8x16_t e3 = vceqq_u8(vld1q_u8(a + i + 48), vld1q_u8(b + i + 48));
        uint8x16_t all = vandq_u8(vandq_u8(e0, e1), vandq_u8(e2, e3));
        if (vminvq_u8(all) != 0xFF) {
            const uint8x16_t lanes[4] = {e0, e1, e2, e3};
            // Needs no bound: the combined test has shown that one of the four vectors differs.
            // With i = 64, k = 2 and lane 3, the result is 99.
            for (std::size_t k = 0;; ++k) {
                if (vminvq_u8(lanes[k]) != 0xFF) {
                    return i + 16 * k + first_in(lanes[k]);
                }
            }
        }
    }
    // At most 63 bytes remain here, and at most 15 for the byte loop after it.
    for (; i + 16 <= count; i += 16) {
        uint8x16_t equal = vceqq_u8(vld1q_u8(a + i), vld1q_u8(b + i));
        if (vminvq_u8(equal) != 0xFF) {
            return i + first_in(equal);
        }
    }
    for (; i < count; ++i) {
        if (a[i] != b[i]) {
            return i;
        }
    }
    return count;
}

#endif

} // namespace

bool difference_path_supported(DifferencePath path) {
    switch (path) {
    case DifferencePath::NEON:
        return cpu_features().neon;
    default:
        return true;
    }
}

std::size_t first_difference_with(DifferencePath path, const unsigned char* a,
                                  const unsigned char* b, std::size_t count) {
#if VEMRO_DIFFERENCE_NEON
    if (path == DifferencePath::NEON && cpu_features().neon) {
        return difference_neon(a, b, count);
    }
#else
    (void)path;
#endif
    return difference_portable(a, b, count);
}

std::size_t first_difference(const unsigned char* a, const unsigned char* b, std::size_t count) {
    // Initialised on the first call only; later calls reuse the choice.
    static const DifferencePath path =
        cpu_features().neon ? DifferencePath::NEON : DifferencePath::PORTABLE;
    return first_difference_with(path, a, b, count);
}
