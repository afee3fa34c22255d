#include "Core/QuantumCircuit/QuantumGate/GateType.h"
// The name tables are inline variables of the header; this unit anchors the
// program-model layer in the library.
