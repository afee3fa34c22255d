#pragma once
// Umbrella header: the whole public C++ API of Vantrel3.
// Each layer keeps its own block below; keep a blank line between blocks.

// --- Program model
#include "Core/Utilities/Tools.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/CBitCondition.h"
#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumCircuit/ChipBackend.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/OperationHandler.h"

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
#include "Compiler/DebugCallTree.h"
#include "Compiler/Token.h"
#include "Compiler/CompilerError.h"
#include "Compiler/Scanner.h"
#include "Compiler/Statement/Expression.h"
#include "Compiler/Statement/Statement.h"
#include "Compiler/Parser.h"
#include "Compiler/BuildQProg/QProgNodeCollector.h"
#include "Compiler/CustomGate.h"
#include "Compiler/TarvikIRParser.h"
#include "Compiler/IRQProgNodeCollector.h"

// --- Text drawing
#include "Visualization/DrawBox.h"
#include "Visualization/Wire.h"
#include "Visualization/DrawPicture.h"
#include "Visualization/DrawQProg.h"

