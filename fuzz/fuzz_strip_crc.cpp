// strip_text and the CRC-16: every code path this machine supports (and the
// dispatching entry points) must give what the plain byte-at-a-time
// definitions give, on any bytes fed in pieces split anywhere. The CRCs of the
// pieces, combined, must give the CRC of the whole; and combining is the same
// whichever two of three neighbours go first, at any lengths of 2 bytes and
// more (any value is the CRC of some data that long).
//
// Input: [mode] [n] [n splits of 3 bytes] [data ...]
//   mode bit 0: dense text: a data byte below 0x80 stands for CR, ^Z, LF or 'a'
//   (its low two bits); bits 1-3: the data is repeated 2^k times (up to 256 KiB).
//   n % 17 split points, each a little-endian 24-bit number modulo the length + 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "content/strip_text.h"
#include "content/strip_text_detail.h"
#include "fuzz_support.h"
#include "content/crc16.h"
#include "content/crc16_detail.h"

namespace {

constexpr std::size_t MAX_DATA = 256 * 1024;
constexpr unsigned char CR = 0x0D;
constexpr unsigned char SUB = 0x1A;

// CRC-16/X-25, bit by bit: reflected polynomial 0x8408, complemented on the
// way in and out, so that a chain of calls starts from 0.
FUZZ_UNTRACED std::uint16_t reference_crc(const unsigned char* p, std::size_t n,
                                          std::uint16_t crc) {
    unsigned c = static_cast<std::uint16_t>(~crc);
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
        }
    }
    return static_cast<std::uint16_t>(~c);
}

FUZZ_UNTRACED std::vector<unsigned char> reference_strip(const unsigned char* p, std::size_t n) {
    std::vector<unsigned char> kept(n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != CR && p[i] != SUB) {
            kept[k++] = p[i];
        }
    }
    kept.resize(k);
    return kept;
}

std::string_view view(const unsigned char* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

const StripPath STRIP_PATHS[] = {StripPath::PORTABLE, StripPath::AVX2, StripPath::AVX512,
                                 StripPath::NEON};
const char* const STRIP_NAMES[] = {"strip PORTABLE", "strip AVX2", "strip AVX512"};
const Crc16Path CRC_PATHS[] = {Crc16Path::PORTABLE, Crc16Path::CLMUL, Crc16Path::VCLMUL,
                               Crc16Path::PMULL};
const char* const CRC_NAMES[] = {"crc PORTABLE", "crc CLMUL", "crc VCLMUL"};

// Strips each piece in place in one buffer, as the comparison strips what it
// has read: each must give the reference's bytes and leave the pieces after it
// untouched.
template <typename Strip>
void check_strip(const char* name, Strip strip, const std::vector<unsigned char>& data,
                 const std::vector<std::size_t>& cuts) {
    std::vector<unsigned char> buffer = data; // exactly the data's size: nothing past it
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        const std::vector<unsigned char> expected = reference_strip(data.data() + from, to - from);
        const std::size_t kept = strip(buffer.data() + from, to - from);
        if (kept != expected.size() ||
            !std::equal(expected.begin(), expected.end(), buffer.begin() + from)) {
            fail(name, {{"piece", view(data.data() + from, to - from)},
                        {"stripped", view(buffer.data() + from, std::min(kept, to - from))}});
        }
        if (!std::equal(data.begin() + to, data.end(), buffer.begin() + to)) {
            fail("a strip wrote past its piece", {{"path", name}});
        }
        from = to;
    }
}

template <typename Crc>
void check_crc(const char* name, Crc crc, const std::vector<unsigned char>& data,
               const std::vector<std::size_t>& cuts, std::uint16_t expected) {
    std::uint16_t c = 0;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        c = crc(to - from, data.data() + from, c);
        from = to;
    }
    if (c != expected) {
        fail(name, {{"data", view(data.data(), std::min<std::size_t>(data.size(), 512))}});
    }
}

void check_combine(const std::vector<unsigned char>& data, const std::vector<std::size_t>& cuts,
                   std::uint16_t expected) {
    std::uint16_t c = 0;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        c = crc16_combine(c, reference_crc(data.data() + from, to - from, 0), to - from);
        from = to;
    }
    if (c != expected) {
        fail("crc16_combine of the pieces",
             {{"data", view(data.data(), std::min<std::size_t>(data.size(), 512))}});
    }

    std::uint64_t lengths[2] = {0, 0};
    if (!data.empty()) {
        std::memcpy(lengths, data.data(), std::min(sizeof lengths, data.size()));
    }
    const std::uint64_t b_length = 2 + (lengths[0] >> 2); // no sum overflows
    const std::uint64_t c_length = 2 + (lengths[1] >> 2);
    const std::uint16_t a = expected;
    const auto b = static_cast<std::uint16_t>(cuts.size() * 0x9E37u ^ data.size());
    const std::uint16_t cc = reference_crc(data.data(), data.size() / 2, 0);
    const std::uint16_t ab_c = crc16_combine(crc16_combine(a, b, b_length), cc, c_length);
    const std::uint16_t a_bc =
        crc16_combine(a, crc16_combine(b, cc, c_length), b_length + c_length);
    if (ab_c != a_bc) {
        fail("crc16_combine at long lengths");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char byte = static_cast<unsigned char>(b);
        // One byte from a zero register, without the complements.
        const auto expected = static_cast<std::uint16_t>(~reference_crc(&byte, 1, 0xFFFF));
        if (crc16_table()[b] != expected) {
            fail("crc_table");
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned mode = input[0];
    const std::size_t splits = input[1] % 17u;
    std::size_t at = 2;
    std::vector<std::uint32_t> raw_cuts;
    for (std::size_t i = 0; i < splits && at + 3 <= size; ++i, at += 3) {
        raw_cuts.push_back(input[at] | (input[at + 1] << 8) | (input[at + 2] << 16));
    }

    std::vector<unsigned char> data(input + at, input + size);
    if (mode & 1) {
        static const unsigned char DENSE[] = {CR, SUB, 0x0A, 'a'};
        for (unsigned char& b : data) {
            b = b < 0x80 ? DENSE[b & 3] : b;
        }
    }
    const std::size_t copies = std::size_t{1} << ((mode >> 1) & 7);
    const std::size_t one = data.size();
    for (std::size_t k = 1; k < copies && data.size() + one <= MAX_DATA; ++k) {
        data.insert(data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(one));
    }

    std::vector<std::size_t> cuts;
    for (std::uint32_t raw : raw_cuts) {
        cuts.push_back(raw % (data.size() + 1));
    }
    cuts.push_back(data.size());
    std::sort(cuts.begin(), cuts.end());

    for (int i = 0; i < 3; ++i) {
        if (strip_path_supported(STRIP_PATHS[i])) {
            auto strip = [path = STRIP_PATHS[i]](unsigned char* p, std::size_t n) {
                return strip_text_with(path, p, n);
            };
            check_strip(STRIP_NAMES[i], strip, data, cuts);
        }
    }
    check_strip("strip_text", strip_text, data, cuts);

    const std::uint16_t expected = reference_crc(data.data(), data.size(), 0);
    for (int i = 0; i < 3; ++i) {
        if (crc16_path_supported(CRC_PATHS[i])) {
            auto crc = [path = CRC_PATHS[i]](std::size_t n, const unsigned char* p,
                                             std::uint16_t c) {
                return crc16_update_with(path, n, p, c);
            };
            check_crc(CRC_NAMES[i], crc, data, cuts, expected);
        }
    }
    check_crc("crc16_update", crc16_update, data, cuts, expected);
    check_combine(data, cuts, expected);
    return 0;
}
