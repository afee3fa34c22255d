// The transpiler of vantrel3.core: chip descriptions, standard topologies and
// the program and chip forms of transpile.
#include <pybind11/stl.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Transpiler/CouplingGraph.h"
#include "Transpiler/Transpiler.h"
#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

using ChipBackendClass = py::class_<ChipBackend>;

ChipBackendClass pybind_transpiler(py::module_& m) {
    return ChipBackendClass(m, "ChipBackend", "A target chip: topology, basis gates, CZ compensation and timings.");
}

void pybind_transpiler_methods(py::module_& m, ChipBackendClass& c) {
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
    m.def(
        "transpile",
        [](const QProg& prog, const std::vector<std::vector<int>>& edges,
           const std::unordered_map<int, int>& init_mapping, int level, const std::vector<std::string>& basis) {
            py::gil_scoped_release release;
            Transpiler transpiler;
            return transpiler.transpile(prog, edges, init_mapping, level, basis);
        },
        py::arg("prog"), py::arg("chip_topology_edges") = std::vector<std::vector<int>>{},
        py::arg("init_mapping") = std::unordered_map<int, int>{}, py::arg("optimization_level") = 2,
        py::arg("basic_gates") = std::vector<std::string>{},
        "Lays the program out on the coupling graph, routes it and optimises it at the level (0, 1 or 2).");
    m.def(
        "transpile",
        [](const QProg& prog, const ChipBackend& backend, const std::unordered_map<int, int>& init_mapping,
           int level) {
            py::gil_scoped_release release;
            Transpiler transpiler;
            return transpiler.transpile(prog, backend, init_mapping, level);
        },
        py::arg("prog"), py::arg("backend"), py::arg("init_mapping") = std::unordered_map<int, int>{},
        py::arg("optimization_level") = 2, "Transpiles the program for the chip description.");
}

} // namespace Vantrel3::python
