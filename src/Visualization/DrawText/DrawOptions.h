#pragma once
// The print options the drawing reads.
#include <string>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Vantrel3::draw_options {

// The value of a print option; a missing key reads as 0. The process-wide
// map is only read, never extended, so pictures can be drawn from several
// threads while nobody changes the options.
inline int read(const std::string& key) {
    const auto& options = VantrelOptions::cout_options;
    auto it = options.find(key);
    return it == options.end() ? 0 : it->second;
}

} // namespace Vantrel3::draw_options
