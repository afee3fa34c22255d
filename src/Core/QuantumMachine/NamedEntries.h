#pragma once
// The named per-gate entries of every back end (the CPU state's _X, _CNOT,
// apply_single_gate ..., the MPS state's apply_*_gate, the GPU state's named
// entries) are adapters over "prepare, then apply". This header is the one
// place that does it, for any type meeting the back-end contract: an entry
// keeps its own name, checks and error texts, then calls one function here.
// The back ends' own code sees prepared gates only.
//
// Not installed: the entries' definitions live in machines-layer sources,
// so the back-end headers can forward-declare GateType and include nothing
// of the program model.
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/Backend/StateBackend.h"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace Vantrel3::named_entry {

// Controls as the preparation takes them: ascending, repeats dropped.
inline std::vector<size_t> sorted_controls(const std::vector<size_t>& controls) {
    std::vector<size_t> out(controls);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Calls f with the controls as the preparation takes them: ascending, repeats
// dropped (a list already so is passed as it is, without a copy). The entries
// have checked them already (inside the state).
template <class F> void with_sorted_controls(const std::vector<size_t>& controls, F&& f) {
    if (std::is_sorted(controls.begin(), controls.end()) &&
        std::adjacent_find(controls.begin(), controls.end()) == controls.end())
        return f(controls);
    std::vector<size_t> out(controls);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    f(out);
}

// A gate of `kind` on `count` targets (the gate's own order) with the kind's
// matrix in its natural order (the gate table's convention; null for the
// kinds that need none), the dagger and the controls.
template <class B>
void apply_kind(B& state, GateType kind, const size_t* targets, size_t count, const std::complex<double>* matrix,
                bool dagger, const std::vector<size_t>& controls = {}) {
    PreparedGate<typename B::real_type> g;
    with_sorted_controls(controls, [&](const std::vector<size_t>& sorted) {
        prepare_kind(kind, targets, count, matrix, dagger, sorted, g);
    });
    state.apply(g);
}

template <class B>
void apply_kind(B& state, GateType kind, std::initializer_list<size_t> targets, const std::complex<double>* matrix,
                bool dagger, const std::vector<size_t>& controls = {}) {
    apply_kind(state, kind, targets.begin(), targets.size(), matrix, dagger, controls);
}

template <class B>
void apply_kind(B& state, GateType kind, const std::vector<size_t>& targets, const std::complex<double>* matrix,
                bool dagger, const std::vector<size_t>& controls = {}) {
    apply_kind(state, kind, targets.data(), targets.size(), matrix, dagger, controls);
}

// A dense 2^k x 2^k matrix on `targets`, bit j of its index being targets[j]
// in the caller's order.
template <class B>
void apply_dense(B& state, const std::vector<size_t>& targets, const std::complex<double>* matrix, bool dagger,
                 const std::vector<size_t>& controls = {}) {
    PreparedGate<typename B::real_type> g;
    with_sorted_controls(controls, [&](const std::vector<size_t>& sorted) {
        prepare_dense(targets, matrix, dagger, sorted, g);
    });
    state.apply(g);
}

} // namespace Vantrel3::named_entry
