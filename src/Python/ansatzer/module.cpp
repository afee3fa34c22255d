// The extension module ansatzer: variational circuits over numpy parameter
// arrays and their adjoint gradients. The gate, circuit, program, observable
// and noise types in its signatures are registered by vantrel3.core and found
// through pybind11's shared registry. PYBIND11_MODULE refuses interpreters
// other than the 3.12 it was built for and creates a single-phase module
// without a docstring.
#include "../ReleasedCall.h"
#include "ansatzer_bindings.h"

using namespace Vantrel3::python;

PYBIND11_MODULE(ansatzer, m) {
    // Long calls release the GIL; StopRequested (Ctrl-C) raises KeyboardInterrupt.
    register_released_calls(m);
    pybind_parameter(m);
    pybind_gradient_results(m);
    pybind_ansatzer(m);
    pybind_vqc_result(m);
    pybind_param_expression(m);
}
