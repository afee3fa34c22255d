#pragma once
// A plain state-vector back end for the tests: every operation through one
// dense k-qubit loop, no kernels, so the simulated state and the run can be
// checked on their own.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/Utilities/Tools.h"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_backend {

using cd = std::complex<double>;

struct ReferenceBackend {
    size_t m_qubits_num = 0;
    std::vector<cd> amps;
    std::vector<cd> held;
    bool hold = false;
    // Every gate or Kraus matrix applied: its qubits (targets, then controls).
    std::vector<std::vector<size_t>> applied;

    void set_qubits_num(size_t n) { m_qubits_num = n; }
    void init_state() {
        if (hold) {
            amps = held;
            m_qubits_num = static_cast<size_t>(std::log2(double(held.size())));
            return;
        }
        amps.assign(size_t(1) << m_qubits_num, 0.0);
        amps[0] = 1.0;
    }
    void init_state(size_t n, const std::vector<cd>& s) {
        if (s.size() != (size_t(1) << n)) throw std::runtime_error("Error: init_state size.");
        m_qubits_num = n;
        held = s;
        hold = true;
        amps = s;
    }
    std::vector<cd>& current_state() { return amps; }
    std::vector<cd> get_state_vector() { return std::move(amps); }

    static std::vector<cd> adjoint(const std::vector<cd>& m) {
        const size_t d = static_cast<size_t>(std::sqrt(double(m.size())));
        std::vector<cd> out(m.size());
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c) out[r * d + c] = std::conj(m[c * d + r]);
        return out;
    }

    static void apply_to(std::vector<cd>& state, const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                         const std::vector<cd>& m) {
        const size_t k = qubits.size(), d = size_t(1) << k;
        if (m.size() != d * d) throw std::runtime_error("reference back end: matrix size");
        size_t mask = 0, cmask = 0;
        for (size_t q : qubits) mask |= size_t(1) << q;
        for (size_t c : controls) cmask |= size_t(1) << c;
        std::vector<cd> in(d), outv(d);
        for (size_t base = 0; base < state.size(); ++base) {
            if ((base & mask) != 0 || (base & cmask) != cmask) continue;
            auto index = [&](size_t local) {
                size_t i = base;
                for (size_t j = 0; j < k; ++j)
                    if ((local >> j) & 1u) i |= size_t(1) << qubits[j];
                return i;
            };
            for (size_t a = 0; a < d; ++a) in[a] = state[index(a)];
            for (size_t r = 0; r < d; ++r) {
                outv[r] = 0.0;
                for (size_t c = 0; c < d; ++c) outv[r] += m[r * d + c] * in[c];
            }
            for (size_t a = 0; a < d; ++a) state[index(a)] = outv[a];
        }
    }

    void apply(std::vector<size_t> qubits, const std::vector<size_t>& controls, const std::vector<cd>& m, bool dagger) {
        auto rec = qubits;
        rec.insert(rec.end(), controls.begin(), controls.end());
        applied.push_back(rec);
        apply_to(amps, qubits, controls, dagger ? adjoint(m) : m);
    }

    void apply_single_gate(size_t q, std::vector<cd>& m, bool dagger, Vantrel3::GateType) { apply({q}, {}, m, dagger); }
    void apply_single_gate_with_control(size_t q, std::vector<size_t>& c, std::vector<cd>& m, bool dagger, Vantrel3::GateType) {
        apply({q}, c, m, dagger);
    }
    void apply_double_gate(size_t q0, size_t q1, std::vector<cd>& m, bool dagger, Vantrel3::GateType) { apply({q0, q1}, {}, m, dagger); }
    void apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& c, std::vector<cd>& m, bool dagger,
                                        Vantrel3::GateType) {
        apply({q0, q1}, c, m, dagger);
    }
    void apply_gate(std::vector<size_t>& q, std::vector<cd>& m, bool dagger) { apply(q, {}, m, dagger); }
    void apply_control_gate(std::vector<size_t>& q, const std::vector<size_t>& c, std::vector<cd>& m, bool dagger) {
        apply(q, c, m, dagger);
    }

    bool apply_measure(size_t q) {
        double p0 = 0.0;
        for (size_t i = 0; i < amps.size(); ++i)
            if (((i >> q) & 1u) == 0) p0 += std::norm(amps[i]);
        const bool one = Vantrel3::random_generator19937(0.0, 1.0) > p0;
        const double f = 1.0 / std::sqrt(one ? 1.0 - p0 : p0);
        for (size_t i = 0; i < amps.size(); ++i) amps[i] = (((i >> q) & 1u) == (one ? 1u : 0u)) ? amps[i] * f : 0.0;
        return one;
    }

    double get_expectation_value(std::vector<size_t> qubits, std::vector<cd>& m) {
        if (qubits.size() != 1 && qubits.size() != 2) throw std::runtime_error("get_expectation_value error");
        std::vector<cd> copy = amps;
        apply_to(copy, qubits, {}, m);
        double sum = 0.0;
        for (const auto& a : copy) sum += std::norm(a);
        return sum;
    }
};

} // namespace testing_backend
