// Unitary synthesis in vantrel3.core: the Shannon decomposition, the
// two-qubit decomposer over CZ, the isometry decomposition and the Weyl
// coordinates of a two-qubit unitary. Matrices come in as numpy arrays.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <complex>
#include <string>
#include <tuple>
#include <vector>

#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"
#include "../ReleasedCall.h"
#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

namespace {

// Binds the unitary synthesis routines, with numpy matrices going in and circuits or numbers
// coming out. The array is first copied into an Eigen matrix and any option name turned into an
// enum value, so an unknown name raises before the computation starts. The long decompositions
// then run under released_call, the quick two-qubit one under released_reading, and the two
// queries on 4x4 matrices keep the GIL. This helper forwards to the two-argument function of the
// enclosing namespace with the label synthesis.
Eigen::MatrixXcd matrix_from_numpy(const ComplexArray& a) { return python::matrix_from_numpy(a, "synthesis"); }

Eigen::Matrix4cd four_by_four(const ComplexArray& a) {
    const Eigen::MatrixXcd m = matrix_from_numpy(a);
    // The size must be tested before the return, since Eigen checks a conversion from a dynamic to
    // a fixed-size matrix only with an assertion, which release builds usually leave out.
    if (m.rows() != 4 || m.cols() != 4) throw py::value_error("Expected a 4x4 matrix for target.");
    return m;
}

// The match is exact and case-sensitive: qsd is accepted, QSD raises ValueError.
DecompositionMode mode_of(const std::string& name) {
    if (name == "qsd") return QSD;
    if (name == "csd") return CSD;
    throw py::value_error("mode must be \"qsd\" or \"csd\", got \"" + name + "\"");
}

IsoScheme scheme_of(const std::string& name) {
    if (name == "ccd") return CCD;
    if (name == "knill") return KNILL;
    throw py::value_error("scheme must be \"ccd\" or \"knill\", got \"" + name + "\"");
}

} // namespace

// The cost text is a macro because adjacent string literals are joined at compile time, which lets
// two docstrings end with it. Its factor of 16 is 4^2: from 6 to 8 qubits the count goes from 5696
// to 93440, about 16.4 times.
void pybind_synthesis(py::module_& m) {
    // The gates of an n-qubit synthesis grow as 4^n (5696, 93440 and 1504256
    // for 6, 8 and 10 qubits), the time a little faster.
#define SYNTHESIS_COST                                                                                             \
    "Cost: gates and time grow about 16x per two qubits (8 qubits: about 93k gates, ~1 s; 10 qubits: "             \
    "about 1.5 M gates, 1 to 3 minutes, ~2 GiB of memory; 11 and 12 qubits: far longer). The call "                \
    "releases the GIL, and Ctrl-C on the main thread stops it (KeyboardInterrupt)."
    m.def(
        "synthesize_qcircuit",
        [](const ComplexArray& matrix, const std::vector<size_t>& qubits, const std::string& mode, bool keep_order) {
            const Eigen::MatrixXcd u = matrix_from_numpy(matrix);
            // Inside the lambda m is the decomposition mode and hides the module handle of the
            // same name.
            const DecompositionMode m = mode_of(mode);
            return released_call([&] {
                // The decomposer is local to the call, so two threads that run with the GIL
                // released do not share it.
                QSDecomposition qsd;
                // With qubits [3, 5] and keep_order true, qubit 3 is bit 0 of the matrix index;
                // with false the reversed list makes it qubit 5.
                return qsd.synthesize_qcircuit(u, qubits, m, keep_order);
            });
        },
        py::arg("matrix"), py::arg("qubits"), py::arg("mode") = "qsd", py::arg("keep_order") = true,
        "The circuit of a 2^n x 2^n unitary on n qubits by the quantum Shannon decomposition (mode \"qsd\", "
        "global phase kept) or the cosine-sine decomposition (mode \"csd\", up to a global phase). With "
        "keep_order, qubits[k] is bit k of the matrix index; without, the list is reversed first. " SYNTHESIS_COST);
    // The decomposer comes from getInstance() and runs here without the GIL, so decompose has to
    // cope with calls from several Python threads at once.
    m.def(
        "two_qubit_decompose",
        [](const ComplexArray& matrix, const std::vector<size_t>& qubits) {
            const Eigen::MatrixXcd u = matrix_from_numpy(matrix);
            // One decomposition is quick: no stop checks, only the GIL released.
            return released_reading(nullptr,
                                    [&] { return TwoQubitBasisDecomposer::getInstance().decompose(u, qubits); });
        },
        py::arg("matrix"), py::arg("qubits"),
        "A two-qubit unitary as U4 gates around at most three CZ gates on (qubits[0], qubits[1]), qubits[0] "
        "being bit 0 of the matrix index; the global phase is kept. Near-identity rotations and interactions are "
        "dropped: one-qubit factors within about 2.8e-6 rad of the identity, and interactions within the "
        "synthesis fidelity threshold (1 - 1e-9), about 3.5e-5 in Weyl coordinates from a simpler class (a "
        "controlled phase below about 1.4e-4 rad gives no CZ). The circuit then equals the matrix only to about "
        "the dropped angle.");
    // A 4 x 2 input has n = 2 and m = 1: two qubits are listed, and the circuit takes |0> to
    // column 0 and |1> to column 1.
    m.def(
        "isometry_decomposition",
        [](const ComplexArray& matrix, const std::vector<size_t>& qubits, const std::string& scheme) {
            const Eigen::MatrixXcd u = matrix_from_numpy(matrix);
            const IsoScheme s = scheme_of(scheme);
            return released_call([&] { return isometry_decomposition(u, qubits, s); });
        },
        py::arg("matrix"), py::arg("qubits"), py::arg("scheme") = "ccd",
        "A circuit mapping |j> to column j of a 2^n x 2^m isometry (up to a global phase), column by column "
        "(\"ccd\") or by completion to a unitary (\"knill\"); qubits[k] is bit k of the row index. The "
        "completion synthesises a full unitary: " SYNTHESIS_COST);
    m.def(
        "weyl_coordinates",
        [](const ComplexArray& matrix) {
            const auto c = TwoQubitBasisDecomposer::getInstance().weyl_coordinates(four_by_four(matrix));
            return std::make_tuple(c[0], c[1], c[2]);
        },
        py::arg("matrix"), "The Weyl-chamber coordinates (a, b, c) of a 4x4 unitary, pi/4 >= a >= b >= |c|.");
    m.def(
        "num_basis_gates",
        [](const ComplexArray& matrix) {
            // four_by_four raises ValueError for any other size before the decomposer is asked.
            return TwoQubitBasisDecomposer::getInstance().num_basis_gates(four_by_four(matrix));
        },
        py::arg("matrix"), "The number of CZ gates (0 to 3) the two-qubit decomposer uses for a 4x4 unitary.");
#undef SYNTHESIS_COST
}

} // namespace Vantrel3::python
