// Internal to the content room: exposes each code path so the tests can check them all on one
// machine.
#pragma once

#include <cstddef>

enum class StripPath { PORTABLE, AVX2, AVX512, NEON };

// PORTABLE is always supported; AVX2 and AVX512 need x86 with the matching CPU features,
// NEON arm64 with Advanced SIMD.
bool strip_path_supported(StripPath path);

// The best supported path: the one strip_text and first_dropped take.
StripPath strip_best_path();

// Same contracts as strip_text and first_dropped; an unsupported path falls back to PORTABLE.
std::size_t strip_text_with(StripPath path, unsigned char* buffer, std::size_t count);
std::size_t first_dropped_with(StripPath path, const unsigned char* buffer, std::size_t count);
