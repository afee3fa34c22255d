/*
 * Runs a program on the GPU machine through run_program; when StopRequested escapes, the stopped
 * run is forgotten before the exception travels on.
 */
#include "GPU/GPUQVM.h"

#include "Core/QuantumMachine/QVMRun.h"

namespace Vantrel3 {

template class QuantumState<QStateGPU>;

VANTREL3_GPU_NS_BEGIN

void GPUQVM::run(QProg prog, size_t shots, NoiseModel model) {
    detail::StopCall stop_call;
    try {
        run_program(*this, std::move(prog), shots, model, RunPreparation::AsWritten);
    } catch (const StopRequested&) {
        detail::forget_stopped_run(*this);
        throw;
    }
}

VANTREL3_GPU_NS_END

} // namespace Vantrel3
