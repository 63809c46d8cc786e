// ensure_separator and the Shift JIS lead bytes on any bytes, against the rules
// written out plainly: a backslash is appended unless the path ends in one that
// separates; with double-byte names, a backslash that is the second byte of a
// character (characters walked from the start) does not separate.
//
// Input: [flags] [path ...]; flags bit 0: double-byte names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "paths/paths.h"
#include "fuzz_support.h"

namespace {

bool ends_in_separator(std::string_view path, bool double_byte) {
    if (path.empty() || path.back() != '\\') {
        return false;
    }
    if (!double_byte) {
        return true;
    }
    std::size_t i = 0;
    for (;;) {
        const bool pair =
            reference_lead(static_cast<unsigned char>(path[i])) && i + 1 < path.size();
        if (i + 1 == path.size()) {
            return true; // the last backslash starts a character of its own
        }
        if (pair && i + 2 == path.size()) {
            return false; // it is the second byte of the last character
        }
        i += pair ? 2 : 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (is_shift_jis_lead(data[i]) != reference_lead(data[i])) {
            fail("is_shift_jis_lead",
                 {{"byte", std::string_view(reinterpret_cast<const char*>(data + i), 1)}});
        }
    }
    const bool double_byte = (data[0] & 1) != 0;
    const std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string got = path;
    ensure_separator(got, double_byte);
    const std::string expected = ends_in_separator(path, double_byte) ? path : path + "\\";
    if (got != expected) {
        fail(double_byte ? "ensure_separator with double-byte names" : "ensure_separator",
             {{"path", path}, {"got", got}, {"expected", expected}});
    }
    return 0;
}
