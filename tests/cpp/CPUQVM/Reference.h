#pragma once
// The kernel tests' view of the one reference simulator (ReferenceState.h),
// with what they add: CPU states made from amplitudes and the kernel paths.
#include <gtest/gtest.h>

#include <vector>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "ReferenceState.h"

namespace ref {

using namespace reference;

template <class T> Vantrel3::QStateCPU<T> make_state(const cvec& s) {
    Vantrel3::QStateCPU<T> st;
    size_t n = 0;
    while ((size_t(1) << n) < s.size()) ++n;
    st.init_state(n, s);
    return st;
}

// The kernel paths: portable code, 256-bit vectors, 512-bit vectors (the
// dense products only; other kernels stop at 256 bits).
enum class Path { portable, avx2, avx512 };

// Sets the kernel path for the lifetime of the object.
struct PathGuard {
    explicit PathGuard(bool portable) { Vantrel3::detail::force_portable_kernels(portable); }
    explicit PathGuard(Path path) {
        Vantrel3::detail::force_portable_kernels(path == Path::portable);
        Vantrel3::detail::limit_kernels_to_avx2(path == Path::avx2);
    }
    ~PathGuard() {
        Vantrel3::detail::force_portable_kernels(false);
        Vantrel3::detail::limit_kernels_to_avx2(false);
    }
};

// Every path this machine can run.
inline std::vector<Path> kernel_paths() {
    std::vector<Path> paths{Path::portable};
    if (Vantrel3::is_supported_avx2()) paths.push_back(Path::avx2);
    if (Vantrel3::is_supported_avx512()) paths.push_back(Path::avx512);
    return paths;
}
inline const char* path_name(Path path) {
    return path == Path::portable ? "portable" : path == Path::avx2 ? "avx2" : "avx512";
}

// The paths this machine can run: portable always, AVX2 where supported.
inline std::vector<bool> portable_flags() {
    if (Vantrel3::is_supported_avx2()) return {true, false};
    return {true};
}
inline const char* path_name(bool portable) { return portable ? "portable" : "avx2"; }

} // namespace ref
