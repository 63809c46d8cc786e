// Internal to first_difference.cpp: exposes each code path so the tests can check them all
// on one machine.
#pragma once

#include <cstddef>

enum class DifferencePath { PORTABLE, NEON };

// PORTABLE is always supported; NEON needs arm64 with Advanced SIMD.
bool difference_path_supported(DifferencePath path);

// Same contract as first_difference; an unsupported path falls back to PORTABLE.
std::size_t first_difference_with(DifferencePath path, const unsigned char* a,
                                  const unsigned char* b, std::size_t count);
