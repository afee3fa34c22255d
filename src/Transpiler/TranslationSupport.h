#pragma once
// Pieces shared by the translation units of the translation pass.
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"
#include "Transpiler/EquivalenceLibrary.h"

namespace Vantrel3 {
namespace detail {

// The translation of one gate through its kind's chain; a daggered gate gets
// the daggered translation in reverse order. A kind without chain passes.
std::vector<QGate> translate_gate(const QGate& g, const RuleChainMap& chains);

// The chain functions over `list`, in order, in place where they allow it.
void apply_chain(const std::vector<ChainFunction>& chain, std::vector<QGate>& list);

// [begin, end) of each of `count` chunks of ceil(n / count) gates, the last
// taking the rest; clamped to n.
std::vector<std::pair<size_t, size_t>> chunk_bounds(size_t n, size_t count);

// `one` over every gate, in order: on the calling thread up to 2000 gates,
// else in ten chunks on the bounded pool, joined in chunk order.
std::vector<QGate> translate_list(const std::vector<QGate>& gates, const RuleChainMap& chains,
                                  const std::function<std::vector<QGate>(const QGate&)>& one);

// A Measure gate as a measurement (its first parameter is the classical
// bit), any other gate as itself.
void append_as_operation(QProg& out, QGate&& g);

} // namespace detail
} // namespace Vantrel3
