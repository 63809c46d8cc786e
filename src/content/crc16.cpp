#include "content/crc16.h"
#include "content/cpu_features.h"

#include "content/crc16_detail.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEMRO_CRC16_X86 1
#include <immintrin.h>
#else
#define VEMRO_CRC16_X86 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && (defined(__GNUC__) || defined(__clang__))
#define VEMRO_CRC16_ARM64 1
#include <arm_neon.h>
// PMULL (64-bit polynomial multiply) is part of the AES extension; GCC 12's
// arm_neon.h declares it for "+crypto" (AES and SHA2), which a caller must include.
#if defined(__clang__)
#define VEMRO_TARGET_PMULL __attribute__((target("aes")))
#else
#define VEMRO_TARGET_PMULL __attribute__((target("+crypto")))
#endif
#else
#define VEMRO_CRC16_ARM64 0
#endif

namespace {

constexpr unsigned POLY_REFLECTED = 0x8408;
constexpr int SLICES = 16;

// t[k][b] is the CRC (zero start, no inversion) of byte b followed by k zero bytes.
struct SliceTables {
    std::uint16_t t[SLICES][256];
};

constexpr SliceTables make_slice_tables() {
    SliceTables s{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned a = i;
        for (int bit = 0; bit < 8; ++bit) {
            a = (a & 1) ? (a >> 1) ^ POLY_REFLECTED : a >> 1;
        }
        s.t[0][i] = static_cast<std::uint16_t>(a);
    }
    for (int k = 1; k < SLICES; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned a = s.t[k - 1][i];
            s.t[k][i] = static_cast<std::uint16_t>((a >> 8) ^ s.t[0][a & 0xFF]);
        }
    }
    return s;
}

// Built at compile time: nothing to fill at start-up.
constexpr SliceTables SLICE = make_slice_tables();

// Register values as polynomials mod P in the reflected order: bit 15 is x^0, bit 0 x^15.
constexpr unsigned multiply_mod(unsigned a, unsigned b) {
    unsigned product = 0;
    for (unsigned m = 0x8000; m != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
        }
        b = (b & 1) ? (b >> 1) ^ POLY_REFLECTED : b >> 1;
    }
    return product;
}

// ZERO_BYTES.p[k] is x^(8 * 2^k) mod P: the effect on the register of 2^k zero bytes.
struct PowerTable {
    std::uint16_t p[64];
};

constexpr PowerTable make_zero_bytes_table() {
    PowerTable t{};
    t.p[0] = 0x0080; // x^8
    for (int k = 1; k < 64; ++k) {
        t.p[k] = static_cast<std::uint16_t>(multiply_mod(t.p[k - 1], t.p[k - 1]));
    }
    return t;
}

constexpr PowerTable ZERO_BYTES = make_zero_bytes_table();

// c is the running register (already inverted); slicing by 16 bytes.
unsigned crc16_portable_raw(std::size_t n, const unsigned char* p, unsigned c) {
    const auto& t = SLICE.t;
    while (n >= 16) {
        c = t[15][p[0] ^ (c & 0xFF)] ^ t[14][p[1] ^ (c >> 8)] ^ t[13][p[2]] ^ t[12][p[3]] ^
            t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
            t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        n -= 16;
    }
    while (n--) {
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    }
    return c;
}

#if VEMRO_CRC16_X86 || VEMRO_CRC16_ARM64

// Folding keeps the data as 128-bit lanes loaded little-endian, so lane bit i is the
// coefficient of x^(127-i). A qword holds a polynomial of degree < 64 with bit i as
// x^(63-i); carry-less multiplying two of those yields the product times x, which the
// constants absorb by using x^(e-1) in place of x^e.

constexpr unsigned POLY_NORMAL = 0x11021; // x^16 + x^12 + x^5 + 1, with the x^16 term

constexpr unsigned x_power_mod(unsigned e) {
    unsigned r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r & 0x10000) {
            r ^= POLY_NORMAL;
        }
    }
    return r;
}

constexpr std::uint64_t as_qword(unsigned r) {
    std::uint64_t q = 0;
    for (int d = 0; d < 16; ++d) {
        if ((r >> d) & 1) {
            q |= std::uint64_t{1} << (63 - d);
        }
    }
    return q;
}

// Moving a lane forward by bits: its low qword (high degrees) is multiplied by
// x^(bits+64), its high qword by x^bits.
struct FoldPair {
    std::uint64_t low;
    std::uint64_t high;
};

consteval FoldPair fold_by(unsigned bits) {
    return {as_qword(x_power_mod(bits + 63)), as_qword(x_power_mod(bits - 1))};
}

constexpr std::size_t CLMUL_MIN = 256;
constexpr int LANES_128 = 8;

constexpr FoldPair FOLD_128 = fold_by(128);
constexpr FoldPair FOLD_128_LOOP = fold_by(128 * LANES_128);

#endif

#if VEMRO_CRC16_X86

constexpr std::size_t VCLMUL_MIN = 1024;
constexpr int LANES_512 = 8;

constexpr FoldPair FOLD_512 = fold_by(512);
constexpr FoldPair FOLD_512_LOOP = fold_by(512 * LANES_512);

__attribute__((target("sse2,pclmul"))) inline __m128i fold_constants(FoldPair k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

__attribute__((target("sse2,pclmul"))) inline __m128i fold_128(__m128i x, __m128i k, __m128i data) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// The last lane stands for 16 message bytes whose CRC from a zero register is the result.
__attribute__((target("sse2,pclmul"))) inline unsigned finish_128(__m128i x) {
    alignas(16) unsigned char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
    return crc16_portable_raw(16, bytes, 0);
}

__attribute__((target("sse2,pclmul"))) unsigned
crc16_clmul_raw(std::size_t n, const unsigned char* p, unsigned c) {
    if (n < CLMUL_MIN) {
        return crc16_portable_raw(n, p, c);
    }
    std::size_t head = n & 15;
    c = crc16_portable_raw(head, p, c);
    p += head;
    n -= head;

    __m128i x[LANES_128];
#pragma GCC unroll 8
    for (int i = 0; i < LANES_128; ++i) {
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + i);
    }
    // The register enters as the first two message bytes of a zero-register CRC.
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 16 * LANES_128;
    n -= 16 * LANES_128;

    const __m128i k_loop = fold_constants(FOLD_128_LOOP);
    while (n >= 16 * LANES_128) {
#pragma GCC unroll 8
        for (int i = 0; i < LANES_128; ++i) {
            x[i] = fold_128(x[i], k_loop, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + i));
        }
        p += 16 * LANES_128;
        n -= 16 * LANES_128;
    }

    const __m128i k_next = fold_constants(FOLD_128);
    __m128i acc = x[0];
#pragma GCC unroll 8
    for (int i = 1; i < LANES_128; ++i) {
        acc = fold_128(acc, k_next, x[i]);
    }
    for (; n >= 16; p += 16, n -= 16) {
        acc = fold_128(acc, k_next, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    return finish_128(acc);
}

constexpr std::size_t VCLMUL_256_MIN = 512;
constexpr int LANES_256 = 8;

constexpr FoldPair FOLD_256 = fold_by(256);
constexpr FoldPair FOLD_256_LOOP = fold_by(256 * LANES_256);

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i fold_256(__m256i x, __m256i k,
                                                                          __m256i data) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                             _mm256_clmulepi64_epi128(x, k, 0x11)),
                            data);
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i fold_constants_256(FoldPair k) {
    return _mm256_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low),
                             static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// The CLMUL folding on 256-bit vectors, for processors with the wide carry-less multiply
// but not AVX-512: each multiply then does twice the work of CLMUL's.
__attribute__((target("avx2,vpclmulqdq,pclmul"))) unsigned
crc16_vclmul_256_raw(std::size_t n, const unsigned char* p, unsigned c) {
    if (n < VCLMUL_256_MIN) {
        return crc16_clmul_raw(n, p, c);
    }
    std::size_t head = n & 15;
    c = crc16_portable_raw(head, p, c);
    p += head;
    n -= head;

    __m256i y[LANES_256];
#pragma GCC unroll 8
    for (int i = 0; i < LANES_256; ++i) {
        y[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + i);
    }
    y[0] = _mm256_xor_si256(y[0], _mm256_set_epi64x(0, 0, 0, c));
    p += 32 * LANES_256;
    n -= 32 * LANES_256;

    const __m256i k_loop = fold_constants_256(FOLD_256_LOOP);
    while (n >= 32 * LANES_256) {
#pragma GCC unroll 8
        for (int i = 0; i < LANES_256; ++i) {
            y[i] =
                fold_256(y[i], k_loop, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + i));
        }
        p += 32 * LANES_256;
        n -= 32 * LANES_256;
    }

    const __m256i k_next = fold_constants_256(FOLD_256);
    __m256i acc = y[0];
#pragma GCC unroll 8
    for (int i = 1; i < LANES_256; ++i) {
        acc = fold_256(acc, k_next, y[i]);
    }
    for (; n >= 32; p += 32, n -= 32) {
        acc = fold_256(acc, k_next, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }

    __m128i x = fold_128(_mm256_castsi256_si128(acc), fold_constants(FOLD_128),
                         _mm256_extracti128_si256(acc, 1));
    for (; n >= 16; p += 16, n -= 16) {
        x = fold_128(x, fold_constants(FOLD_128),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    _mm256_zeroupper();
    return finish_128(x);
}

// The plain broadcast and extract intrinsics trip -Wmaybe-uninitialized in GCC 12 headers.
__attribute__((target("avx512f,vpclmulqdq,pclmul"))) inline __m512i fold_constants_512(FoldPair k) {
    auto low = static_cast<long long>(k.low);
    auto high = static_cast<long long>(k.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) inline __m128i lane_128(__m512i z, int lane) {
    switch (lane) {
    case 1:
        return _mm512_maskz_extracti32x4_epi32(0xF, z, 1);
    case 2:
        return _mm512_maskz_extracti32x4_epi32(0xF, z, 2);
    case 3:
        return _mm512_maskz_extracti32x4_epi32(0xF, z, 3);
    default:
        return _mm512_maskz_extracti32x4_epi32(0xF, z, 0);
    }
}

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) inline __m512i fold_512(__m512i x, __m512i k,
                                                                             __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), data, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) unsigned
crc16_vclmul_raw(std::size_t n, const unsigned char* p, unsigned c) {
    if (n < VCLMUL_MIN) {
        return crc16_clmul_raw(n, p, c);
    }
    std::size_t head = n & 15;
    c = crc16_portable_raw(head, p, c);
    p += head;
    n -= head;

    __m512i z[LANES_512];
#pragma GCC unroll 8
    for (int i = 0; i < LANES_512; ++i) {
        z[i] = _mm512_loadu_si512(p + 64 * i);
    }
    z[0] = _mm512_xor_si512(z[0], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, c));
    p += 64 * LANES_512;
    n -= 64 * LANES_512;

    const __m512i k_loop = fold_constants_512(FOLD_512_LOOP);
    while (n >= 64 * LANES_512) {
#pragma GCC unroll 8
        for (int i = 0; i < LANES_512; ++i) {
            z[i] = fold_512(z[i], k_loop, _mm512_loadu_si512(p + 64 * i));
        }
        p += 64 * LANES_512;
        n -= 64 * LANES_512;
    }

    const __m512i k_next = fold_constants_512(FOLD_512);
    __m512i acc = z[0];
#pragma GCC unroll 8
    for (int i = 1; i < LANES_512; ++i) {
        acc = fold_512(acc, k_next, z[i]);
    }
    for (; n >= 64; p += 64, n -= 64) {
        acc = fold_512(acc, k_next, _mm512_loadu_si512(p));
    }

    const __m128i k_128 = fold_constants(FOLD_128);
    __m128i x = lane_128(acc, 0);
    for (int lane = 1; lane < 4; ++lane) {
        x = fold_128(x, k_128, lane_128(acc, lane));
    }
    for (; n >= 16; p += 16, n -= 16) {
        x = fold_128(x, k_128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // GCC 12 leaves the upper halves dirty before the call below, which slows down any
    // legacy SSE code run afterwards (such as the CLMUL path).
    _mm256_zeroupper();
    return finish_128(x);
}

#endif

#if VEMRO_CRC16_ARM64

// The same folding as the PCLMULQDQ path: PMULL multiplies with the same bit order.

VEMRO_TARGET_PMULL inline poly64x2_t fold_constants_neon(FoldPair k) {
    return vcombine_p64(vcreate_p64(k.low), vcreate_p64(k.high));
}

VEMRO_TARGET_PMULL inline uint8x16_t fold_neon(uint8x16_t x, poly64x2_t k, uint8x16_t data) {
    poly64x2_t xp = vreinterpretq_p64_u8(x);
    uint8x16_t low = vreinterpretq_u8_p128(vmull_p64(vgetq_lane_p64(xp, 0), vgetq_lane_p64(k, 0)));
    uint8x16_t high = vreinterpretq_u8_p128(vmull_high_p64(xp, k));
    return veorq_u8(veorq_u8(low, high), data);
}

VEMRO_TARGET_PMULL unsigned crc16_pmull_raw(std::size_t n, const unsigned char* p, unsigned c) {
    if (n < CLMUL_MIN) {
        return crc16_portable_raw(n, p, c);
    }
    std::size_t head = n & 15;
    c = crc16_portable_raw(head, p, c);
    p += head;
    n -= head;

    uint8x16_t x[LANES_128];
    for (int i = 0; i < LANES_128; ++i) {
        x[i] = vld1q_u8(p + 16 * i);
    }
    // The register enters as the first two message bytes of a zero-register CRC.
    x[0] = veorq_u8(x[0], vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(c), vcreate_u64(0))));
    p += 16 * LANES_128;
    n -= 16 * LANES_128;

    const poly64x2_t k_loop = fold_constants_neon(FOLD_128_LOOP);
    while (n >= 16 * LANES_128) {
        for (int i = 0; i < LANES_128; ++i) {
            x[i] = fold_neon(x[i], k_loop, vld1q_u8(p + 16 * i));
        }
        p += 16 * LANES_128;
        n -= 16 * LANES_128;
    }

    const poly64x2_t k_next = fold_constants_neon(FOLD_128);
    uint8x16_t acc = x[0];
    for (int i = 1; i < LANES_128; ++i) {
        acc = fold_neon(acc, k_next, x[i]);
    }
    for (; n >= 16; p += 16, n -= 16) {
        acc = fold_neon(acc, k_next, vld1q_u8(p));
    }
    // The last lane stands for 16 message bytes whose CRC from a zero register is the result.
    unsigned char bytes[16];
    vst1q_u8(bytes, acc);
    return crc16_portable_raw(16, bytes, 0);
}

#endif

} // namespace

bool crc16_path_supported(Crc16Path path) {
    switch (path) {
    case Crc16Path::CLMUL:
        return cpu_features().clmul;
    case Crc16Path::VCLMUL:
        return cpu_features().vclmul;
    case Crc16Path::VCLMUL_256:
        return cpu_features().vclmul_256;
    case Crc16Path::PMULL:
        return cpu_features().pmull;
    default:
        return true;
    }
}

std::uint16_t crc16_update_with(Crc16Path path, std::size_t count, const unsigned char* buffer,
                                std::uint16_t crc) {
    unsigned c = static_cast<std::uint16_t>(~crc);
#if VEMRO_CRC16_X86
    if (path == Crc16Path::VCLMUL && crc16_path_supported(path)) {
        c = crc16_vclmul_raw(count, buffer, c);
    } else if (path == Crc16Path::VCLMUL_256 && crc16_path_supported(path)) {
        c = crc16_vclmul_256_raw(count, buffer, c);
    } else if (path == Crc16Path::CLMUL && crc16_path_supported(path)) {
        c = crc16_clmul_raw(count, buffer, c);
    } else {
        c = crc16_portable_raw(count, buffer, c);
    }
#elif VEMRO_CRC16_ARM64
    if (path == Crc16Path::PMULL && crc16_path_supported(path)) {
        c = crc16_pmull_raw(count, buffer, c);
    } else {
        c = crc16_portable_raw(count, buffer, c);
    }
#else
    (void)path;
    c = crc16_portable_raw(count, buffer, c);
#endif
    return static_cast<std::uint16_t>(~c);
}

const std::uint16_t* crc16_table() {
    return SLICE.t[0];
}

Crc16Path crc16_best_path() {
    static const Crc16Path path = cpu_features().vclmul       ? Crc16Path::VCLMUL
                                  : cpu_features().vclmul_256 ? Crc16Path::VCLMUL_256
                                  : cpu_features().clmul      ? Crc16Path::CLMUL
                                  : cpu_features().pmull      ? Crc16Path::PMULL
                                                              : Crc16Path::PORTABLE;
    return path;
}

std::uint16_t crc16_update(std::size_t count, const unsigned char* buffer, std::uint16_t crc) {
    return crc16_update_with(crc16_best_path(), count, buffer, crc);
}

// The inversions on entry and exit cancel: the CRC of A||B is the raw register of A
// carried through length2 zero bytes, xor the CRC of B (as in zlib's crc32_combine).
std::uint16_t crc16_combine(std::uint16_t crc1, std::uint16_t crc2, std::uint64_t length2) {
    unsigned shift = 0x8000; // x^0
    for (int k = 0; length2 != 0; ++k, length2 >>= 1) {
        if (length2 & 1) {
            shift = multiply_mod(shift, ZERO_BYTES.p[k]);
        }
    }
    return static_cast<std::uint16_t>(multiply_mod(shift, crc1) ^ crc2);
}
