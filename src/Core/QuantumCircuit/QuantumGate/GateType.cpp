/*
 * Holds a process-wide, mutable table of integer settings, each looked up by string key.
 */
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Vantrel3 {
namespace VantrelOptions {
std::unordered_map<std::string, int> cout_options = {
    {"precision", 8},
    {"param_show", 1},
    {"linewidth", 120},
};
} // namespace VantrelOptions
} // namespace Vantrel3
