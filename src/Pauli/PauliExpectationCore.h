#pragma once
// Expectation value of a Pauli operator on an amplitude vector, term by term
// with bit masks (the exact road of the program expectation values).
#include <complex>
#include <vector>

#include "Pauli/PauliOperator.h"

namespace Vantrel3 {
namespace detail {

// Sum over the terms of Re(coefficient) * <S|P|S>; `threads` above 1 runs the
// sums on that many OpenMP threads (capped to omp_get_max_threads()).
// Throws when a term has a letter on a qubit the state does not hold. The
// state is taken by value: a caller done with its vector moves it in.
double expval_on_state(std::vector<std::complex<double>> state, PauliOperator const& op, size_t threads);

} // namespace detail
} // namespace Vantrel3
