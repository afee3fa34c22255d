#pragma once
// Umbrella header: the whole public C++ API of Vantrel3.
// Each layer keeps its own block below; keep a blank line between blocks.

// --- Program model
#include "Core/Utilities/Tools.h"
#include "Core/Utilities/Stop.h"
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
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumInformation/MatrixInterface.h"
#include "Core/QuantumInformation/Unitary.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/BlockCollection.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/QCircuitFusion.h"

// --- CPU state vector
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

// --- Virtual machines and noise
#include "Core/QuantumMachine/QResult.h"
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "Core/QuantumMachine/QuantumState.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Noise/QuantumError.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/NoiseCircuit.h"

// --- Pauli operators and Hamiltonians
#include "Pauli/PauliTerm.h"
#include "Pauli/SequenceTree.h"
#include "Pauli/PauliOperator.h"
#include "Pauli/MatrixToPauli.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliMatrix.h"
#include "Pauli/PauliEvolution.h"
#include "Pauli/PauliExpectation.h"

// --- Variational circuits
#include "Variational/Parameter.h"
#include "Variational/ParamExpression.h"
#include "Variational/GradientResult.h"
#include "Variational/VariationalQuantumGate.h"
#include "Variational/AnsatzerTemplate.h"
#include "Variational/DerivativeRules.h"
#include "Variational/ReverseEstimatorGradient.h"
#include "Variational/AnsatzerResultOld.h"
#include "Variational/VariationalQuantumCircuit.h"

// --- Transpiler
#include "Transpiler/UnitaryConversions.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/CouplingGraph.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/DefaultPasses.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"
#include "Transpiler/Decomposition/UniformlyControlledGates.h"
#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranslationRules.h"
#include "Transpiler/VirtualZ.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/Decompose.h"

// --- TarvikIR reader and builder
#include "Compiler/DebugCallTree.h"
#include "Compiler/QProgNodes.h"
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


// --- GPU (a library built with the GPU back end only)
#ifdef VANTREL3_HAVE_GPU
#include "GPU/GPUQVM.h"
#endif
