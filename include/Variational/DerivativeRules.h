#pragma once
// Derivatives of parametrised gates and templates as weighted sums of
// templates: each term is a complex coefficient and the gates of one operator.
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

#include "Variational/AnsatzerTemplate.h"
#include "Variational/VariationalQuantumGate.h"

namespace Vantrel3 {

using DerivativeTerm = std::pair<std::complex<double>, AnsatzerTemplate>;

// Appends the derivative terms of one gate with respect to its angle (RX, RY,
// RZ and their one-control forms CRX, CRY, CRZ); other parametrised gates are
// refused with "Cannot implement gradient for GateType:" and the kind's name.
void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms);

// The rule of gradient_lookup in closed form, for the adjoint sweep: the
// derivative of the gate is coefficient * P R, with P the generator letter
// ('X', 'Y' or 'Z') on `target`, restricted to the control being 1 for the
// controlled forms (their two terms add up to that). Same refusals as
// gradient_lookup; false (nothing written) for a gate without a mutable
// parameter.
struct RotationRule {
    std::complex<double> coefficient;
    char axis = 'Z';
    size_t target = 0;
    bool controlled = false;
    size_t control = 0;
};
bool rotation_rule(const VariationalQuantumGate& gate, RotationRule& rule);

// Appends the derivative terms of a whole template: every combination of one
// term per parametrised gate, fixed runs in between.
void derive_circuit(AnsatzerTemplate& circuit, std::vector<DerivativeTerm>& terms);

// Cartesian product of `lists`, first list slowest, appended to `results`.
template <class T>
void itertools_product_(const std::vector<std::vector<T>>& lists, std::size_t n, std::vector<std::vector<T>>& results,
                        std::vector<T>& partial);
template <class T> void itertools_product(const std::vector<std::vector<T>>& lists, std::vector<std::vector<T>>& results);

extern template void itertools_product_<DerivativeTerm>(const std::vector<std::vector<DerivativeTerm>>&, std::size_t,
                                                        std::vector<std::vector<DerivativeTerm>>&,
                                                        std::vector<DerivativeTerm>&);
extern template void itertools_product<DerivativeTerm>(const std::vector<std::vector<DerivativeTerm>>&,
                                                       std::vector<std::vector<DerivativeTerm>>&);

} // namespace Vantrel3
