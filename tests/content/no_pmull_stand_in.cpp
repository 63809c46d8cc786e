// Stands in for the C library's getauxval for the whole process: AT_HWCAP
// comes without HWCAP_PMULL, as on an arm64 processor without the
// polynomial multiply (qemu has no model without it), so the CRC-16 takes
// the table path.
#include <asm/hwcap.h>
#include <dlfcn.h>
#include <sys/auxv.h>

extern "C" unsigned long getauxval(unsigned long type) noexcept {
    using Real = unsigned long (*)(unsigned long);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getauxval"));
    unsigned long value = real != nullptr ? real(type) : 0;
    return type == AT_HWCAP ? value & ~static_cast<unsigned long>(HWCAP_PMULL) : value;
}
