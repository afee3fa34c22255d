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

// Sets the kernel path for the lifetime of the object.
struct PathGuard {
    explicit PathGuard(bool portable) { Vantrel3::detail::force_portable_kernels(portable); }
    ~PathGuard() { Vantrel3::detail::force_portable_kernels(false); }
};

// The paths this machine can run: portable always, AVX2 where supported.
inline std::vector<bool> portable_flags() {
    if (Vantrel3::is_supported_avx2()) return {true, false};
    return {true};
}
inline const char* path_name(bool portable) { return portable ? "portable" : "avx2"; }

} // namespace ref
