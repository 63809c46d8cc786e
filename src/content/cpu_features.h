// What the processor offers the CRC and strip kernels, found out once.
#pragma once

struct CpuFeatures {
    bool clmul = false;      // carry-less multiply (CRC)
    bool vclmul = false;     // the same on 512-bit vectors (CRC)
    bool vclmul_256 = false; // the same on 256-bit vectors, with AVX2 (CRC)
    bool avx2 = false;       // with popcnt (strip)
    bool avx512 = false;     // with byte compress (strip)
    bool neon = false;       // arm64 Advanced SIMD (strip, text comparison)
    bool pmull = false;      // arm64 64-bit polynomial multiply (CRC)
};

const CpuFeatures& cpu_features();
