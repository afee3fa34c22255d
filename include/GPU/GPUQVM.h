#pragma once
// The GPU virtual machine: runs programs for a number of shots, with or
// without a noise model, on the GPU state vector, leaving counts and the
// final amplitudes in result(). Programs run as written (never transpiled
// or fused: on a device, wide dense gates cost more than they save).
//
// Available only in a library built with the GPU option (VANTREL3_HAVE_GPU);
// constructing a machine without a usable device throws the CUDA runtime's
// text.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/QuantumState.h"
#include "GPU/QStateGPU.h"

namespace Vantrel3 {

extern template class QuantumState<QStateGPU>;

VANTREL3_GPU_NS_BEGIN

class GPUQVM : public QuantumState<QStateGPU> {
public:
    void run(QProg prog, size_t shots, NoiseModel model);
    QResult& result() { return this->m_result; }
};

VANTREL3_GPU_NS_END

} // namespace Vantrel3
