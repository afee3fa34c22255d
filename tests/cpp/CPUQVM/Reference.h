#pragma once
// A plain dense reference for the state-vector kernels, random states and
// matrices, and helpers to run a check on every kernel path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

namespace ref {

using cd = std::complex<double>;
using cvec = std::vector<cd>;

// new = M old on the members of every group whose controls are all 1; bit j of
// the member index is targets[j] (in the given order).
inline cvec apply(const cvec& state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const cvec& m) {
    const size_t k = targets.size(), D = size_t(1) << k;
    size_t tmask = 0, cmask = 0;
    for (size_t t : targets) tmask |= size_t(1) << t;
    for (size_t c : controls) cmask |= size_t(1) << c;
    cvec out = state;
    for (size_t base = 0; base < state.size(); ++base) {
        if (base & tmask) continue;
        if ((base & cmask) != cmask) continue;
        auto member = [&](size_t L) {
            size_t i = base;
            for (size_t j = 0; j < k; ++j)
                if ((L >> j) & 1u) i |= size_t(1) << targets[j];
            return i;
        };
        for (size_t r = 0; r < D; ++r) {
            cd acc = 0;
            for (size_t c = 0; c < D; ++c) acc += m[r * D + c] * state[member(c)];
            out[member(r)] = acc;
        }
    }
    return out;
}

inline cvec dagger(const cvec& m) {
    const size_t d = static_cast<size_t>(std::llround(std::sqrt(double(m.size()))));
    cvec out(m.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[r * d + c] = std::conj(m[c * d + r]);
    return out;
}

inline cvec transpose(const cvec& m) {
    const size_t d = static_cast<size_t>(std::llround(std::sqrt(double(m.size()))));
    cvec out(m.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[r * d + c] = m[c * d + r];
    return out;
}

inline cvec random_state(size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    cvec s(size_t(1) << n);
    double norm = 0;
    for (auto& a : s) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}

// Random complex entries (not unitary: any index mix-up changes the answer).
inline cvec random_matrix(size_t k, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    const size_t D = size_t(1) << k;
    cvec m(D * D);
    for (auto& z : m) z = cd(g(rng), g(rng)) / std::sqrt(double(D));
    return m;
}

template <class T> std::vector<std::complex<T>> narrow(const cvec& v) {
    std::vector<std::complex<T>> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = {T(v[i].real()), T(v[i].imag())};
    return out;
}

template <class T> cvec widen(const std::vector<std::complex<T>>& v) {
    cvec out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = {double(v[i].real()), double(v[i].imag())};
    return out;
}

template <class T> double tolerance() { return sizeof(T) == sizeof(double) ? 1e-12 : 2e-5; }

template <class T> ::testing::AssertionResult near(const std::vector<std::complex<T>>& got, const cvec& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    double scale = 1.0;
    for (const auto& z : want) scale = std::max(scale, std::abs(z));
    for (size_t i = 0; i < want.size(); ++i) {
        const cd g(double(got[i].real()), double(got[i].imag()));
        if (std::abs(g - want[i]) > tolerance<T>() * scale)
            return ::testing::AssertionFailure() << "amplitude " << i << ": got " << g << ", want " << want[i];
    }
    return ::testing::AssertionSuccess();
}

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

inline std::string list(const std::vector<size_t>& v) {
    std::ostringstream os;
    os << "{";
    for (size_t i = 0; i < v.size(); ++i) os << (i ? "," : "") << v[i];
    os << "}";
    return os.str();
}

} // namespace ref
