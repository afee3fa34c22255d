// VQCResult of the module ansatzer: the concrete circuits generated for a
// batch of parameter sets, and their expectation values.
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"
#include "Variational/AnsatzerResultOld.h"
#include "../ReleasedCall.h"
#include "ansatzer_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

// Gives Python access to a batch of generated circuits and computes expectation values for them.
// The accessors look up one circuit by multi-index and hand it out as a new circuit or program.
// The evaluation methods come in eight overloads, four for a Hamiltonian and four for a Pauli
// operator: each with or without a multi-index, and with or without shots and noise model.
// Arguments are converted to C++ values first, then the computation runs inside released_call or
// released_reading, and its result is converted back at the end.
void pybind_vqc_result(py::module_& m) {
    using R = AnsatzerResultOld;
    using Idx = std::vector<size_t>;
    // Shared by at() and qcircuit_at(), which have identical bodies and must change together.
    const char* const doc_at = R"(
@brief Accesses a QCircuit object at a specified index.
@details The circuit generated for the parameter set at the multi-index of the batch dimensions.
@param idxs The multi-index of the circuit.
@return A copy of the circuit.
            )";
    // Text for the long form, where shots and model have no defaults. This matters for overload
    // choice: if model had one, expval_hamiltonian(h, 8) would match the long form first and 8
    // would mean shots instead of threads.
    const char* const doc_h = R"(
@brief Calculates the expectation value of a given Hamiltonian.
@param hamiltonian The Hamiltonian.
@param shots The number of shots.
@param model The noise model.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return One expectation value per circuit, in stored order.
            )";
    // Text for the short form, where the integer after the Hamiltonian is the thread count.
    // Passing shots without a model matches no overload and raises TypeError.
    const char* const doc_h_short = R"(
@brief Calculates the expectation value of a given Hamiltonian.
@param hamiltonian The Hamiltonian.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return One expectation value per circuit, in stored order.
            )";
    const char* const doc_p = R"(
@brief Calculates the expectation value of a given Pauli operator.
@param pauli_operator The Pauli operator.
@param shots The number of shots.
@param model The noise model.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return One expectation value per circuit, in stored order.
            )";
    const char* const doc_p_short = R"(
@brief Calculates the expectation value of a given Pauli operator.
@param pauli_operator The Pauli operator.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return One expectation value per circuit, in stored order.
            )";
    // The forms with a multi-index evaluate one circuit of the batch. Their keyword is idx_s,
    // while at(), qcircuit_at(), qprog_at() and expval_at() call it idxs, so callers using
    // keywords depend on both spellings.
    const char* const doc_hi = R"(
@brief Calculates the expectation value of specific terms in a Hamiltonian.
@param hamiltonian The Hamiltonian.
@param idx_s The multi-index of the circuit.
@param shots The number of shots.
@param model The noise model.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return The expectation value for the circuit at the multi-index.
            )";
    const char* const doc_hi_short = R"(
@brief Calculates the expectation value of specific terms in a Hamiltonian.
@param hamiltonian The Hamiltonian.
@param idx_s The multi-index of the circuit.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return The expectation value for the circuit at the multi-index.
            )";
    const char* const doc_pi = R"(
@brief Calculates the expectation value of specific terms in a Pauli operator.
@param pauli_operator The Pauli operator.
@param idx_s The multi-index of the circuit.
@param shots The number of shots.
@param model The noise model.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return The expectation value for the circuit at the multi-index.
            )";
    const char* const doc_pi_short = R"(
@brief Calculates the expectation value of specific terms in a Pauli operator.
@param pauli_operator The Pauli operator.
@param idx_s The multi-index of the circuit.
@param used_threads The number of threads.
@param backend The back end: "CPU" by default, "GPU" selectable.
@return The expectation value for the circuit at the multi-index.
            )";

    // Multi-indices go to the result unchanged: it places them by the strides
    // (missing trailing entries count as 0, [] is position 0, an entry may pass
    // its own dimension while the position stays inside) and raises its own
    // errors, which reach Python as IndexError ("vector::_M_range_check: ...")
    // or RuntimeError "std::exception". Whatever the binding refused on top
    // would make Python and C++ disagree on the same index.
    py::class_<R>(m, "VQCResult")
        .def(py::init<>(), R"(
@brief Default constructor for the AnsatzerResult class.
@details The class stores and manages the QCircuit objects that an Ansatzer generates.
            )")
        .def("circuits", [](R& r) { return std::vector<QCircuit>(r.circuits()); }, R"(
            )")
        .def("at", [](R& r, const Idx& idxs) {
                 // A new QCircuit is built from the stored one, so Python holds no reference into
                 // the result object. With strides 3 and 1, [1] leads to position 3, and [0, 4] to
                 // position 4, the same circuit as [1, 1]. A negative entry does not convert to
                 // size_t and raises TypeError before this line runs.
                 return QCircuit(r.at(idxs));
             }, py::arg("idxs"), doc_at)
        .def("qcircuit_at", [](R& r, const Idx& idxs) {
                 return QCircuit(r.at(idxs));
             }, py::arg("idxs"), doc_at)
        .def("qprog_at", [](R& r, const Idx& idxs) {
                 // The circuit is copied first and the program is then built from that copy, not
                 // from the stored circuit.
                 return QProg(QCircuit(r.at(idxs)));
             }, py::arg("idxs"), R"(
@brief Accesses a QProg object at a specified index.
@details A new program whose only operation is the circuit at the multi-index.
@param idxs The multi-index of the circuit.
@return The program.
            )")
        .def("expval_at", [](const R& r, const Idx& idxs) {
                 // The only evaluation here that takes the result as const, and the only one that
                 // goes through released_reading; the others take it non-const and use
                 // released_call.
                 return released_reading(&r, [&] { return r.expval_at(idxs); });
             }, py::arg("idxs"), R"(
@brief Calculates the expectation value of a QCircuit object at a specified index.
            )")
        .def("expval_hamiltonian",
             [](R& r, Hamiltonian h, size_t shots, NoiseModel model, size_t used_threads,
                const std::string& backend) {
                 // The lambda runs without the GIL, so it may touch only C++ objects and no py::
                 // types. Hamiltonian and noise model are taken by value, which gives the call its
                 // own copies, made before the GIL is released. The captures are references to
                 // locals, so the work has to finish before this function returns.
                 return released_call(&r, [&] {
                     return r.expval_hamiltonian(h, shots, model, used_threads, backend);
                 });
             },
             py::arg("hamiltonian"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
             py::arg("backend") = "CPU", doc_h)
        .def("expval_hamiltonian",
             [](R& r, Hamiltonian h, size_t used_threads, const std::string& backend) {
                 return released_call(&r, [&] {
                     // The short form is the long one with shots fixed at 1 and a
                     // default-constructed noise model.
                     return r.expval_hamiltonian(h, 1, NoiseModel(), used_threads, backend);
                 });
             },
             py::arg("hamiltonian"), py::arg("used_threads") = 4, py::arg("backend") = "CPU", doc_h_short)
        .def("expval_pauli_operator",
             [](R& r, PauliOperator p, size_t shots, NoiseModel model, size_t used_threads,
                const std::string& backend) {
                 // The Pauli operator forms mirror the Hamiltonian ones in argument order and
                 // defaults (4 threads, "CPU"), so a change to one family usually belongs in the
                 // other too.
                 return released_call(&r, [&] {
                     return r.expval_pauli_operator(p, shots, model, used_threads, backend);
                 });
             },
             py::arg("pauli_operator"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
             py::arg("backend") = "CPU", doc_p)
        .def("expval_pauli_operator",
             [](R& r, PauliOperator p, size_t used_threads, const std::string& backend) {
                 return released_call(&r, [&] {
                     return r.expval_pauli_operator(p, 1, NoiseModel(), used_threads, backend);
                 });
             },
             py::arg("pauli_operator"), py::arg("used_threads") = 4, py::arg("backend") = "CPU", doc_p_short)
        .def("expval_hamiltonian",
             [](R& r, Hamiltonian h, const Idx& idx_s, size_t shots, NoiseModel model,
                size_t used_threads, const std::string& backend) {
                 // A list never converts to size_t and an integer never converts to a vector, so
                 // the second argument separates these forms from the whole-batch ones: (h, [0,
                 // 1], 1000, model) arrives here, while (h, 1000, model) takes the first overload.
                 // An empty list still counts as a multi-index and selects a single circuit, not
                 // the batch.
                 return released_call(&r, [&] {
                     return r.expval_hamiltonian(h, idx_s, shots, model, used_threads, backend);
                 });
             },
             py::arg("hamiltonian"), py::arg("idx_s"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
             py::arg("backend") = "CPU", doc_hi)
        .def("expval_hamiltonian",
             [](R& r, Hamiltonian h, const Idx& idx_s, size_t used_threads, const std::string& backend) {
                 // Reached by (h, [0, 1]) or (h, [0, 1], 8), where 8 is again the number of
                 // threads.
                 return released_call(&r, [&] {
                     return r.expval_hamiltonian(h, idx_s, 1, NoiseModel(), used_threads, backend);
                 });
             },
             py::arg("hamiltonian"), py::arg("idx_s"), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
             doc_hi_short)
        .def("expval_pauli_operator",
             [](R& r, PauliOperator p, const Idx& idx_s, size_t shots, NoiseModel model,
                size_t used_threads, const std::string& backend) {
                 return released_call(&r, [&] {
                     return r.expval_pauli_operator(p, idx_s, shots, model, used_threads, backend);
                 });
             },
             py::arg("pauli_operator"), py::arg("idx_s"), py::arg("shots"), py::arg("model"),
             py::arg("used_threads") = 4, py::arg("backend") = "CPU", doc_pi)
        .def("expval_pauli_operator",
             [](R& r, PauliOperator p, const Idx& idx_s, size_t used_threads, const std::string& backend) {
                 return released_call(&r, [&] {
                     // The literal 1 is the shots argument and must stay behind idx_s; the C++
                     // overload is chosen by the type in second place, just as in Python.
                     return r.expval_pauli_operator(p, idx_s, 1, NoiseModel(), used_threads, backend);
                 });
             },
             py::arg("pauli_operator"), py::arg("idx_s"), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
             doc_pi_short);
}

} // namespace Vantrel3::python
