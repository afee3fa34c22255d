#pragma once
// The back end that the Pauli code and the adjoint estimator run on: the one
// of the double-precision CPU machine, named through the machine so that
// nothing here depends on the back end's own header. Everything done on it
// goes through the contract's operations (StateBackend.h).
#include <type_traits>
#include <utility>

#include "Core/QuantumMachine/CPUQVM.h"

namespace Vantrel3 {
namespace detail {

using HostState = std::remove_reference_t<decltype(std::declval<CPUQVM<double>&>().state())>;

} // namespace detail
} // namespace Vantrel3
