// Internal to strip_text.cpp: exposes each code path so the tests can check them all on one
// machine.
#pragma once

#include <cstddef>

enum class StripPath { PORTABLE, AVX2, AVX512, NEON };

// PORTABLE is always supported; AVX2 and AVX512 need x86 with the matching CPU features,
// NEON arm64 with Advanced SIMD.
bool strip_path_supported(StripPath path);

// Same contract as strip_text; an unsupported path falls back to PORTABLE.
std::size_t strip_text_with(StripPath path, unsigned char* buffer, std::size_t count);
