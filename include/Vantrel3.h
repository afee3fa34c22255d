#pragma once
// Umbrella header: the whole public C++ API of Vantrel3.
// Each layer keeps its own block below; keep a blank line between blocks.

// --- Program model
#include "Core/Utilities/Tools.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

// --- Gate matrices and quantum information

// --- CPU state vector
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

// --- Virtual machines and noise

// --- Pauli operators and Hamiltonians

// --- Variational circuits

// --- Transpiler

// --- TarvikIR reader and builder

// --- Text drawing

