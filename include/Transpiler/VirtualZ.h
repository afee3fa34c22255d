#pragma once
// The virtual-Z scheme: Z rotations become per-qubit phase shifts, X-type
// rotations become RPHI gates carrying the phase, and CZ gates absorb the
// chip's compensation angles into the table.
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

using CompensationMap = std::map<std::pair<size_t, size_t>, std::pair<double, double>>;

// One step for X, X1, RX, RZ and CZ gates, in circuit order on one table.
// RZ only updates the table (the returned placeholder is I on qubit 0).
// Throws "decompose_to_RPhi: Not case <kind>" for other kinds and
// "invaild compensate qubit pair a, b" for a compensated CZ without entry.
QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& phases, const CompensationMap& compensation,
                        const bool& compensate);

} // namespace Vantrel3
