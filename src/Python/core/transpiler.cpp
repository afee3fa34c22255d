// The transpiler of vantrel3.core: chip descriptions, standard topologies and
// the program and chip forms of transpile.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <complex>

#include <string>
#include <unordered_map>
#include <vector>

#include "Transpiler/CouplingGraph.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Transpiler.h"
#include "../ReleasedCall.h"
#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

using ChipBackendClass = py::class_<ChipBackend>;

namespace {

// Binds chip descriptions and the calls that rewrite programs for them. Programs, circuits and
// matrices are copied into C++ values while the GIL is held, and transpile and decompose work on
// those copies under released_call. transpile takes either a bare edge list or a whole
// ChipBackend, and decompose picks its form by the type of its first argument. The last method is
// added to the QProg class, which must therefore be on the module already. This helper forwards to
// the two-argument function of the enclosing namespace with the label decompose.
Eigen::MatrixXcd matrix_from_numpy(const ComplexArray& a) { return python::matrix_from_numpy(a, "decompose"); }

} // namespace

// Levels 1 and 2 are not exact: users must know before they compare states.
#define NEAR_IDENTITY_NOTE                                                                                        \
    "Levels 1 and 2 drop near-identity rotations and interactions: one-qubit runs within about 2.8e-6 rad of "   \
    "the identity (a lone RZ(1e-6) vanishes at level 1), and two-qubit interactions within the synthesis "       \
    "fidelity threshold (1 - 1e-9), about 3.5e-5 in Weyl coordinates from a simpler class (a controlled phase "  \
    "below about 1.4e-4 rad needs no CZ). The output then equals the input only to about the dropped angle "    \
    "(QFT-20 routed onto a 20-qubit chain at level 2 into CZ and U3: 1e-6 to 2e-6 in an amplitude). Level 0 "    \
    "is exact for gates translated by rule; a two-qubit matrix gate (QOracle) goes through the two-qubit "       \
    "decomposer, with the same threshold, at every level."

ChipBackendClass pybind_transpiler(py::module_& m) {
    return ChipBackendClass(m, "ChipBackend", "A target chip: topology, basis gates, CZ compensation and timings.");
}

void pybind_transpiler_methods(py::module_& m, ChipBackendClass& c) {
    // Fields held in standard containers are converted by pybind11/stl.h, so reading one gives
    // Python a fresh list or dict. Appending to it leaves the chip unchanged; the whole value has
    // to be assigned back.
    c.def(py::init<>())
        .def_readwrite("chip_topology", &ChipBackend::chip_topology, "Coupling-graph edges (two qubits each).")
        .def_readwrite("basic_gates", &ChipBackend::basic_gates, "Basis gate names.")
        .def_readwrite("compensate_angles", &ChipBackend::compensate_angles,
                       "Two compensation angles per ordered qubit pair, for rewritten CZ gates.")
        .def_readwrite("pair_table", &ChipBackend::pair_table, "One integer per ordered qubit pair.")
        .def_readwrite("echo_time", &ChipBackend::echo_time)
        .def_readwrite("single_gate_time", &ChipBackend::single_gate_time)
        .def_readwrite("double_gate_time", &ChipBackend::double_gate_time);

    m.def("generate_topology", &generate_topology, py::arg("n"), py::arg("type"),
          "Edges of a standard chip shape: \"all-to-all\", \"square\" or \"linear\".");
    // Called with the program alone, transpile ends up here: this overload has a default for the
    // edges, whereas the other one needs a backend. A QCircuit is accepted too, through its
    // implicit conversion to QProg.
    m.def(
        "transpile",
        [](QProg prog, const std::vector<std::vector<int>>& edges, const std::unordered_map<int, int>& init_mapping,
           int level, const std::vector<std::string>& basis) {
            return released_call([&] {
                // A new Transpiler for each call keeps parallel calls from sharing one. The edges,
                // mapping and basis live in pybind11's argument converters until the call returns,
                // so they can be read without the GIL.
                Transpiler transpiler;
                return transpiler.transpile(prog, edges, init_mapping, level, basis);
            });
        },
        py::arg("prog"), py::arg("chip_topology_edges") = std::vector<std::vector<int>>{},
        py::arg("init_mapping") = std::unordered_map<int, int>{}, py::arg("optimization_level") = 2,
        py::arg("basic_gates") = std::vector<std::string>{},
        "Lays the program out on the coupling graph, routes it and optimises it at the level (0, 1 or 2). "
        NEAR_IDENTITY_NOTE);
    // The backend arrives by value, so Python code that changes the chip's fields from another
    // thread does not reach the object this run reads. There is no basis argument here, since the
    // chip description has its own basic_gates.
    m.def(
        "transpile",
        [](QProg prog, ChipBackend backend, const std::unordered_map<int, int>& init_mapping, int level) {
            return released_call([&] {
                Transpiler transpiler;
                return transpiler.transpile(prog, backend, init_mapping, level);
            });
        },
        py::arg("prog"), py::arg("backend"), py::arg("init_mapping") = std::unordered_map<int, int>{},
        py::arg("optimization_level") = 2, "Transpiles the program for the chip description. " NEAR_IDENTITY_NOTE);
#undef NEAR_IDENTITY_NOTE

    // Programs and circuits first: a numpy overload with forced conversion
    // must not be tried on them.
    m.def(
        "decompose",
        [](QProg prog, const std::vector<std::string>& basis) {
            return released_call([&] { return decompose(prog, basis); });
        },
        py::arg("prog"), py::arg("basic_gates") = std::vector<std::string>{},
        "Unrolls the program's wide gates and translates every gate into the basis gate names.");
    // A QCircuit could also convert to QProg, but pybind11 first tries all overloads without
    // conversions. A circuit therefore lands here and gets the optimising form, although the
    // program overload is registered earlier.
    m.def(
        "decompose",
        [](QCircuit circuit, const std::vector<std::string>& basis) {
            return released_call([&] { return decompose(circuit, basis); });
        },
        py::arg("circuit"), py::arg("basic_gates") = std::vector<std::string>{},
        "Unrolls, optimises (level 2) and translates the circuit into the basis gate names.");
    m.def(
        "decompose",
        [](const ComplexArray& matrix, const std::vector<size_t>& qubits, const std::vector<std::string>& basis) {
            const Eigen::MatrixXcd u = matrix_from_numpy(matrix);
            // u belongs to this call, so no numpy memory is read once the GIL is released. With a
            // 4x4 matrix, an empty qubit list stands for qubits 0 and 1.
            return released_call([&] { return decompose(u, qubits, basis); });
        },
        py::arg("matrix"), py::arg("qubits") = std::vector<size_t>{},
        py::arg("basic_gates") = std::vector<std::string>{},
        "The quantum Shannon decomposition of a unitary on the qubits (sorted; empty means 0 .. n-1), translated "
        "into the basis gate names. Cost: gates and time grow about 16x per two qubits (8 qubits: about 93k "
        "gates, ~1 s; 10 qubits: about 1.5 M gates, 1 to 3 minutes, ~2 GiB of memory; 11 and 12 qubits: far "
        "longer). The call releases the GIL, and Ctrl-C on the main thread stops it (KeyboardInterrupt).");

    // The chip-instruction JSON of a translated program (RPHI, CZ, MS, ECHO,
    // IDLE, BARRIER and measurements).
    auto prog_class = py::reinterpret_borrow<py::class_<QProg>>(m.attr("QProg"));
    // The class handle is borrowed from the module, so this def extends the class made by
    // pybind_qprog instead of registering QProg a second time, which pybind11 refuses.
    prog_class.def(
        "to_instruction",
        [](QProg& self, const ChipBackend& backend, int qubit_offset, bool grouping) {
            // Unlike the transpile forms, this one works on the caller's own program by reference
            // and keeps the GIL throughout.
            return self.to_instruction(backend, qubit_offset, grouping);
        },
        py::arg("backend"), py::arg("qubit_offset") = 0, py::arg("grouping") = false,
        "The chip-instruction JSON text of the program for the chip description.");
}

} // namespace Vantrel3::python
