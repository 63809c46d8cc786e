// Internal to the content room: exposes each code path so the tests can check them all on one
// machine.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Crc16Path { PORTABLE, CLMUL, VCLMUL, PMULL, VCLMUL_256 };

// PORTABLE (the table) is always supported; CLMUL, VCLMUL and VCLMUL_256 need x86 with the matching
// CPU features, PMULL arm64 with the polynomial multiply.
bool crc16_path_supported(Crc16Path path);

// The best supported path: the one crc16_update takes.
Crc16Path crc16_best_path();

// Same contract as crc16_update; an unsupported path falls back to PORTABLE.
std::uint16_t crc16_update_with(Crc16Path path, std::size_t count, const unsigned char* buffer,
                                std::uint16_t crc);
