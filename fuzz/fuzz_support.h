// What the fuzz targets share: the plain definition of a Shift JIS lead byte,
// and the way a broken property stops the run with the bytes that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

// Lead bytes of Shift JIS double-byte characters, straight from the encoding.
inline bool reference_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEF);
}

inline void print_bytes(const char* label, std::string_view bytes) {
    std::fprintf(stderr, "  %s (%zu bytes): \"", label, bytes.size());
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            std::fputc(b, stderr);
        } else {
            std::fprintf(stderr, "\\x%02X", b);
        }
    }
    std::fputs("\"\n", stderr);
}

using Shown = std::initializer_list<std::pair<const char*, std::string_view>>;

// abort() rather than a return: libFuzzer then keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, Shown shown = {}) {
    std::fprintf(stderr, "property broken: %s\n", what);
    for (const auto& [label, bytes] : shown) {
        print_bytes(label, bytes);
    }
    std::abort();
}

// For a target's own references and input generators: they need no coverage
// feedback, and its comparison hooks would make them the slowest part of a run.
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
