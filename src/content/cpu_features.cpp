/*
 * Asks the processor once which vector instructions it offers the CRC and strip kernels; on
 * platforms without a branch here, the flags stay false.
 */
#include "content/cpu_features.h"

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

CpuFeatures detect_features() {
    CpuFeatures f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    f.clmul = __builtin_cpu_supports("pclmul");
    // clmul is required as well because the 512-bit CRC kernel hands inputs under 1024 bytes to
    // the CLMUL one and finishes with 128-bit folds.
    f.vclmul = f.clmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    f.vclmul_256 = f.clmul && f.avx2 && __builtin_cpu_supports("vpclmulqdq");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi2");
#elif defined(__aarch64__) && defined(__linux__)
    unsigned long hwcap = getauxval(AT_HWCAP);
    f.neon = (hwcap & HWCAP_ASIMD) != 0;
    f.pmull = f.neon && (hwcap & HWCAP_PMULL) != 0;
#endif
    return f;
}

} // namespace

const CpuFeatures& cpu_features() {
    // Constant once found, like the CRC tables.
    static const CpuFeatures features = detect_features();
    return features;
}
