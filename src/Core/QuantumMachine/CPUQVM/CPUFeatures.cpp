#include <cpuid.h>

#include <atomic>
#include <cstdint>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"

namespace Vantrel3 {

namespace {

uint64_t read_xcr0() {
    uint32_t eax = 0, edx = 0;
    // xgetbv with ecx = 0 reads XCR0; written as asm so no -mxsave is needed.
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

bool probe_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest < 7) return false;
    __cpuid_count(1, 0, a, b, c, d);
    const bool fma = (c >> 12) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    const bool avx = (c >> 28) & 1u;
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = (b >> 5) & 1u;
    if (!(fma && avx2 && avx && osxsave)) return false;
    // The operating system must save the SSE and AVX register state (XCR0 bits 1 and 2),
    // else the 256-bit instructions fault although the processor has them.
    return (read_xcr0() & 0x6u) == 0x6u;
}

// AVX-512 Foundation with the 512-bit state enabled by the operating system:
// XCR0 bits 5 to 7 (opmask, the upper halves of zmm0-15, zmm16-31) beside
// the SSE and AVX bits.
bool probe_avx512() {
    if (!is_supported_avx2()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx512f = (b >> 16) & 1u;
    return avx512f && (read_xcr0() & 0xE6u) == 0xE6u;
}

std::atomic<bool> g_force_portable{false};
std::atomic<bool> g_limit_avx2{false};

} // namespace

bool is_supported_avx2() {
    static const bool supported = probe_avx2();
    return supported;
}

bool is_supported_avx512() {
    static const bool supported = probe_avx512();
    return supported;
}

namespace detail {
void force_portable_kernels(bool force) { g_force_portable.store(force, std::memory_order_relaxed); }
bool portable_kernels_forced() { return g_force_portable.load(std::memory_order_relaxed); }
bool avx2_kernels_enabled() { return !portable_kernels_forced() && is_supported_avx2(); }
void limit_kernels_to_avx2(bool limit) { g_limit_avx2.store(limit, std::memory_order_relaxed); }
bool avx512_kernels_enabled() {
    return avx2_kernels_enabled() && !g_limit_avx2.load(std::memory_order_relaxed) && is_supported_avx512();
}
} // namespace detail

} // namespace Vantrel3
