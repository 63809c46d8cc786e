#include "content/strip_text.h"
#include "content/cpu_features.h"

#include "content/strip_text_detail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEMRO_STRIP_X86 1
#include <immintrin.h>
#else
#define VEMRO_STRIP_X86 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && (defined(__GNUC__) || defined(__clang__))
#define VEMRO_STRIP_NEON 1
#include <arm_neon.h>
#else
#define VEMRO_STRIP_NEON 0
#endif

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char SUB = 0x1A;

inline bool dropped(unsigned char b) {
    return b == CR || b == SUB;
}

// Moves src[0..n) down to dst (dst <= src) without CR and ^Z; returns the new end.
// Reading each byte before writing its slot keeps this safe in place.
inline unsigned char* strip_bytes(unsigned char* dst, const unsigned char* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = src[i];
        *dst = b;
        dst += !dropped(b);
    }
    return dst;
}

// Tests all eight bytes at once; text has long stretches without CR or ^Z.
inline bool word_has_dropped(std::uint64_t w) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    constexpr std::uint64_t HIGHS = 0x8080808080808080u;
    std::uint64_t a = w ^ (ONES * CR);
    std::uint64_t b = w ^ (ONES * SUB);
    return (((a - ONES) & ~a) | ((b - ONES) & ~b)) & HIGHS;
}

std::size_t strip_portable(unsigned char* buffer, std::size_t count) {
    unsigned char* dst = buffer;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, buffer + i, 8);
        if (word_has_dropped(w)) {
            dst = strip_bytes(dst, buffer + i, 8);
        } else {
            std::memcpy(dst, &w, 8);
            dst += 8;
        }
    }
    dst = strip_bytes(dst, buffer + i, count - i);
    return static_cast<std::size_t>(dst - buffer);
}

std::size_t first_dropped_portable(const unsigned char* buffer, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, buffer + i, 8);
        if (word_has_dropped(w)) {
            break;
        }
    }
    while (i < count && !dropped(buffer[i])) {
        ++i;
    }
    return i;
}

#if VEMRO_STRIP_X86 || VEMRO_STRIP_NEON

constexpr int GROUP = 8;

// low[m] lists, one per byte, the indices of the bytes of an 8-byte group that drop mask m
// leaves; the bytes past them are don't-care.
struct ShuffleTable {
    std::uint64_t low[256];
    std::uint64_t high[256]; // same, for the second group of a 16-byte lane
};

constexpr ShuffleTable make_shuffle_table() {
    ShuffleTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t low = 0;
        int k = 0;
        for (int j = 0; j < 8; ++j) {
            if (!((m >> j) & 1)) {
                low |= std::uint64_t(j) << (8 * k++);
            }
        }
        t.low[m] = low;
        t.high[m] = low + 0x0808080808080808u;
    }
    return t;
}

constexpr ShuffleTable SHUFFLE_8 = make_shuffle_table();

#endif

#if VEMRO_STRIP_X86

__attribute__((target("avx2,popcnt"))) inline unsigned char*
store_group(unsigned char* dst, __m128i lane, std::uint64_t indices, unsigned drop) {
    __m128i packed = _mm_shuffle_epi8(lane, _mm_cvtsi64_si128(static_cast<long long>(indices)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
    return dst + 8 - _mm_popcnt_u32(drop);
}

__attribute__((target("avx2,popcnt"))) inline unsigned drop_mask(__m256i v) {
    __m256i cr = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(CR)));
    __m256i sub = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(SUB)));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(cr, sub)));
}

__attribute__((target("avx2,popcnt"))) inline unsigned char* strip_chunk(unsigned char* dst,
                                                                         __m256i v, unsigned drop) {
    __m128i low = _mm256_castsi256_si128(v);
    __m128i high = _mm256_extracti128_si256(v, 1);
    unsigned m0 = drop & 0xFF;
    unsigned m1 = (drop >> 8) & 0xFF;
    unsigned m2 = (drop >> 16) & 0xFF;
    unsigned m3 = drop >> 24;
    dst = store_group(dst, low, SHUFFLE_8.low[m0], m0);
    dst = store_group(dst, low, SHUFFLE_8.high[m1], m1);
    dst = store_group(dst, high, SHUFFLE_8.low[m2], m2);
    return store_group(dst, high, SHUFFLE_8.high[m3], m3);
}

// AT_OR_AFTER + 32 - p, loaded, has 0xFF in the bytes at p and after (p from 0 to 32).
struct AtOrAfter {
    unsigned char bytes[64];
};

constexpr AtOrAfter make_at_or_after() {
    AtOrAfter t{};
    for (int i = 32; i < 64; ++i) {
        t.bytes[i] = 0xFF;
    }
    return t;
}

constexpr AtOrAfter AT_OR_AFTER = make_at_or_after();

__attribute__((target("avx2,popcnt"))) inline __m256i at_or_after(unsigned p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AT_OR_AFTER.bytes + 32 - p));
}

// The chunk v at src, with its drop mask, stripped to dst (dst <= src). Binary data and
// text with CR LF mostly drop no more than two bytes of 32: then the bytes past the first
// come from src + 1 and those past the second from src + 2, blended, with one store. The
// two loads read up to src[33], which the caller must have left unwritten.
__attribute__((target("avx2,popcnt"))) inline unsigned char*
strip_chunk_at(unsigned char* dst, const unsigned char* src, __m256i v, unsigned drop) {
    const unsigned rest = drop & (drop - 1);
    if ((rest & (rest - 1)) != 0) {
        return strip_chunk(dst, v, drop);
    }
    // 32 where there is none; no branch, as about one chunk of binary data in five drops one.
    const auto first = static_cast<unsigned>(__builtin_ctzll(drop | std::uint64_t{1} << 32));
    const auto second = static_cast<unsigned>(__builtin_ctzll(rest | std::uint64_t{1} << 33)) - 1;
    __m256i one = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 1));
    __m256i two = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2));
    __m256i out = _mm256_blendv_epi8(v, one, at_or_after(first));
    out = _mm256_blendv_epi8(out, two, at_or_after(second));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
    return dst + 32 - _mm_popcnt_u32(drop);
}

__attribute__((target("avx2,popcnt"))) std::size_t strip_avx2(unsigned char* buffer,
                                                              std::size_t count) {
    unsigned char* dst = buffer;
    const unsigned char* src = buffer;
    const unsigned char* end = buffer + count;
    // Grouped as in strip_avx512; shuffling with blends of shifted copies measured slower than
    // the table where many bytes drop. No store passes the end of the chunk being stripped,
    // and each chunk's reads start past every earlier chunk's stores.
    while (static_cast<std::size_t>(end - src) >= 32 * GROUP + 2) {
        __m256i v[GROUP];
        unsigned drop[GROUP];
        unsigned any = 0;
#pragma GCC unroll 8
        for (int i = 0; i < GROUP; ++i) {
            v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src) + i);
            drop[i] = drop_mask(v[i]);
            any |= drop[i];
        }
        if (any == 0) {
#pragma GCC unroll 8
            for (int i = 0; i < GROUP; ++i) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst) + i, v[i]);
            }
            dst += 32 * GROUP;
        } else {
#pragma GCC unroll 8
            for (int i = 0; i < GROUP; ++i) {
                dst = strip_chunk_at(dst, src + 32 * i, v[i], drop[i]);
            }
        }
        src += 32 * GROUP;
    }
    for (; static_cast<std::size_t>(end - src) >= 32 + 2; src += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        dst = strip_chunk_at(dst, src, v, drop_mask(v));
    }
    dst = strip_bytes(dst, src, static_cast<std::size_t>(end - src));
    return static_cast<std::size_t>(dst - buffer);
}

__attribute__((target("avx2,popcnt"))) std::size_t first_dropped_avx2(const unsigned char* buffer,
                                                                      std::size_t count) {
    std::size_t i = 0;
    // Four chunks to a test: text has long stretches without CR or ^Z.
    for (; i + 128 <= count; i += 128) {
        unsigned m[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            m[k] = drop_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + i) + k));
        }
        if ((m[0] | m[1] | m[2] | m[3]) != 0) {
            for (int k = 0;; ++k, i += 32) {
                if (m[k] != 0) {
                    return i + static_cast<std::size_t>(__builtin_ctz(m[k]));
                }
            }
        }
    }
    for (; i + 32 <= count; i += 32) {
        unsigned m = drop_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + i)));
        if (m != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(m));
        }
    }
    return i + first_dropped_portable(buffer + i, count - i);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) inline std::uint64_t
drop_mask(__m512i v) {
    __mmask64 m = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(CR))) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(SUB)));
    return static_cast<std::uint64_t>(m);
}

// Strips the n bytes (1..64) at src to dst, touching no byte past them.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) inline unsigned char*
strip_part(unsigned char* dst, const unsigned char* src, unsigned n) {
    std::uint64_t present = ~std::uint64_t{0} >> (64 - n);
    __m512i v = _mm512_maskz_loadu_epi8(present, src);
    std::uint64_t keep = ~drop_mask(v) & present;
    auto kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
    std::uint64_t written = kept ? ~std::uint64_t{0} >> (64 - kept) : 0;
    _mm512_mask_storeu_epi8(dst, written, _mm512_maskz_compress_epi8(keep, v));
    return dst + kept;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t
strip_avx512(unsigned char* buffer, std::size_t count) {
    unsigned char* dst = buffer;
    const unsigned char* src = buffer;
    const unsigned char* end = buffer + count;
    // Aligned loads measured about a fifth faster.
    auto to_align = static_cast<unsigned>(-reinterpret_cast<std::uintptr_t>(src) & 63);
    if (to_align != 0 && count > to_align) {
        dst = strip_part(dst, src, to_align);
        src += to_align;
    }
    // Chunks are taken eight at a time and only the group as a whole branches: on binary
    // data a per-chunk test mispredicts too often, and vpcompressb (several cycles each) is
    // skipped only where a whole group is clean, as in LF-only text. All eight are loaded
    // before any store, and no store passes their end, so unread bytes stay intact.
    while (end - src >= 64 * GROUP) {
        __m512i v[GROUP];
        std::uint64_t drop[GROUP];
        std::uint64_t any = 0;
#pragma GCC unroll 8
        for (int i = 0; i < GROUP; ++i) {
            v[i] = _mm512_load_si512(src + 64 * i);
            drop[i] = drop_mask(v[i]);
            any |= drop[i];
        }
        if (any == 0) {
#pragma GCC unroll 8
            for (int i = 0; i < GROUP; ++i) {
                _mm512_storeu_si512(dst + 64 * i, v[i]);
            }
            dst += 64 * GROUP;
        } else {
#pragma GCC unroll 8
            for (int i = 0; i < GROUP; ++i) {
                _mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(~drop[i], v[i]));
                dst += 64 - _mm_popcnt_u64(drop[i]);
            }
        }
        src += 64 * GROUP;
    }
    while (src < end) {
        auto n = static_cast<unsigned>(std::min<std::ptrdiff_t>(end - src, 64));
        dst = strip_part(dst, src, n);
        src += n;
    }
    _mm256_zeroupper();
    return static_cast<std::size_t>(dst - buffer);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t
first_dropped_avx512(const unsigned char* buffer, std::size_t count) {
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        std::uint64_t m = drop_mask(_mm512_loadu_si512(buffer + i));
        if (m != 0) {
            _mm256_zeroupper();
            return i + static_cast<std::size_t>(__builtin_ctzll(m));
        }
    }
    if (i < count) {
        std::uint64_t present = ~std::uint64_t{0} >> (64 - (count - i));
        std::uint64_t m = drop_mask(_mm512_maskz_loadu_epi8(present, buffer + i)) & present;
        i = m != 0 ? i + static_cast<std::size_t>(__builtin_ctzll(m)) : count;
    }
    _mm256_zeroupper();
    return i;
}

#endif

#if VEMRO_STRIP_NEON

// A byte-wise drop mask as one bit per byte: bits 0..7 for the low half, 8..15 the high.
inline unsigned drop_bits(uint8x16_t drop) {
    static constexpr unsigned char WEIGHTS[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                  1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t weighted = vandq_u8(drop, vld1q_u8(WEIGHTS));
    return vaddv_u8(vget_low_u8(weighted)) | (vaddv_u8(vget_high_u8(weighted)) << 8);
}

inline uint8x16_t drop_lanes(uint8x16_t v) {
    return vorrq_u8(vceqq_u8(v, vdupq_n_u8(CR)), vceqq_u8(v, vdupq_n_u8(SUB)));
}

// Packs the kept bytes of each 8-byte half with a table lookup, as the AVX2 path does.
inline unsigned char* strip_vector(unsigned char* dst, uint8x16_t v, uint8x16_t drop) {
    unsigned bits = drop_bits(drop);
    unsigned m0 = bits & 0xFF;
    unsigned m1 = bits >> 8;
    vst1_u8(dst, vtbl1_u8(vget_low_u8(v), vcreate_u8(SHUFFLE_8.low[m0])));
    dst += 8 - __builtin_popcount(m0);
    vst1_u8(dst, vtbl1_u8(vget_high_u8(v), vcreate_u8(SHUFFLE_8.low[m1])));
    return dst + 8 - __builtin_popcount(m1);
}

std::size_t strip_neon(unsigned char* buffer, std::size_t count) {
    unsigned char* dst = buffer;
    const unsigned char* src = buffer;
    const unsigned char* end = buffer + count;
    // Grouped as in strip_avx2: all loads of a group come before its stores, and no store
    // passes the end of the bytes loaded.
    while (static_cast<std::size_t>(end - src) >= 16 * GROUP) {
        uint8x16_t v[GROUP];
        uint8x16_t drop[GROUP];
        uint8x16_t any = vdupq_n_u8(0);
        for (int i = 0; i < GROUP; ++i) {
            v[i] = vld1q_u8(src + 16 * i);
            drop[i] = drop_lanes(v[i]);
            any = vorrq_u8(any, drop[i]);
        }
        if (vmaxvq_u8(any) == 0) {
            for (int i = 0; i < GROUP; ++i) {
                vst1q_u8(dst + 16 * i, v[i]);
            }
            dst += 16 * GROUP;
        } else {
            for (int i = 0; i < GROUP; ++i) {
                dst = strip_vector(dst, v[i], drop[i]);
            }
        }
        src += 16 * GROUP;
    }
    for (; static_cast<std::size_t>(end - src) >= 16; src += 16) {
        uint8x16_t v = vld1q_u8(src);
        dst = strip_vector(dst, v, drop_lanes(v));
    }
    dst = strip_bytes(dst, src, static_cast<std::size_t>(end - src));
    return static_cast<std::size_t>(dst - buffer);
}

std::size_t first_dropped_neon(const unsigned char* buffer, std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        uint8x16_t drop = drop_lanes(vld1q_u8(buffer + i));
        if (vmaxvq_u8(drop) != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(drop_bits(drop)));
        }
    }
    return i + first_dropped_portable(buffer + i, count - i);
}

#endif

} // namespace

bool strip_path_supported(StripPath path) {
    switch (path) {
    case StripPath::AVX2:
        return cpu_features().avx2;
    case StripPath::AVX512:
        return cpu_features().avx512;
    case StripPath::NEON:
        return cpu_features().neon;
    default:
        return true;
    }
}

std::size_t strip_text_with(StripPath path, unsigned char* buffer, std::size_t count) {
#if VEMRO_STRIP_X86
    if (path == StripPath::AVX512 && cpu_features().avx512) {
        return strip_avx512(buffer, count);
    }
    if (path == StripPath::AVX2 && cpu_features().avx2) {
        return strip_avx2(buffer, count);
    }
#elif VEMRO_STRIP_NEON
    if (path == StripPath::NEON && cpu_features().neon) {
        return strip_neon(buffer, count);
    }
#else
    (void)path;
#endif
    return strip_portable(buffer, count);
}

StripPath strip_best_path() {
    static const StripPath path = cpu_features().avx512 ? StripPath::AVX512
                                  : cpu_features().avx2 ? StripPath::AVX2
                                  : cpu_features().neon ? StripPath::NEON
                                                        : StripPath::PORTABLE;
    return path;
}

std::size_t strip_text(unsigned char* buffer, std::size_t count) {
    return strip_text_with(strip_best_path(), buffer, count);
}

std::size_t first_dropped_with(StripPath path, const unsigned char* buffer, std::size_t count) {
#if VEMRO_STRIP_X86
    if (path == StripPath::AVX512 && cpu_features().avx512) {
        return first_dropped_avx512(buffer, count);
    }
    if (path == StripPath::AVX2 && cpu_features().avx2) {
        return first_dropped_avx2(buffer, count);
    }
#elif VEMRO_STRIP_NEON
    if (path == StripPath::NEON && cpu_features().neon) {
        return first_dropped_neon(buffer, count);
    }
#else
    (void)path;
#endif
    return first_dropped_portable(buffer, count);
}

std::size_t first_dropped(const unsigned char* buffer, std::size_t count) {
    return first_dropped_with(strip_best_path(), buffer, count);
}
