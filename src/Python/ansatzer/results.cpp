// Gradient records of the module ansatzer: ResGradients, ResNGradients, the
// enumeration DiffMethod, ResGradientsAndExpectation and
// ResNResGradientsAndExpectation, in this registration order.
#include <pybind11/stl.h>

#include <tuple>
#include <utility>
#include <vector>

#include "Variational/GradientResult.h"
#include "ansatzer_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

using AnsatzerResult::ResGradients;
using AnsatzerResult::ResGradientsAndExpectation;
using AnsatzerResult::ResN;

namespace {

// Makes gradient records readable from Python but not constructible: no class here registers a
// constructor, so instances come out of C++ calls. There are two kinds of single record, with and
// without an expectation value, and the template ResN groups N records of one kind. A single
// record answers at() with one gradient and gradients() with the whole list, while a group answers
// at() with a whole record and data() with plain lists and tuples. These calls are short reads and
// keep the GIL.
const char* const doc_at_multi_index = R"(
@brief Get a gradient value
@details If the parameter values were given as an N-dimensional array, at(idx_s) with the multi-index that was given to `Param` for a parameter returns the gradient value of that parameter.
@param idx_s The multi-index of the parameter.
@return The gradient value.
            )";

// Belongs to the overload that takes a plain integer. pybind11 does not convert a negative integer
// to size_t, so at(-1) raises TypeError rather than counting from the end.
const char* const doc_at_index = R"(
@brief Get a gradient value
@details If an array [val_0, val_1, ..., val_n] was passed in as parameter values, at(i) returns the gradient value of val_i.
@param idx The position of the parameter value.
@return The gradient value.
            )";

// Both single-record classes use this text, so it has to stay true for each of them.
const char* const doc_gradients = R"(
@brief Get all gradient values
@details If an array [val_0, val_1, ..., val_n] was passed in as parameter values, the list [gradient_0, gradient_1, ..., gradient_n] is returned, gradient_i being the gradient value of val_i.
@return The list of all gradient values.
            )";

} // namespace

// Each single record is registered before the group that holds it, so the signature of the group's
// at() can show the record's Python name.
void pybind_gradient_results(py::module_& m) {
    // The argument type selects the at() overload: at([1, 2]) can only convert to the vector and
    // at(3) only to size_t, so their order of registration does not matter. Note that at([3]) is a
    // multi-index with one entry, not the flat position 3. gradients() gives Python a new list on
    // each call, so editing that list leaves the record unchanged.
    py::class_<ResGradients>(
        m, "ResGradients",
        "A class dedicated to managing gradient values. A variational quantum circuit ansatz uses a set of "
        "parameters to generate a quantum circuit, which yields an expectation value under a given Hamiltonian. "
        "These gradient values correspond to this set of parameter values, the ansatz, and the Hamiltonian.")
        .def("at", [](const ResGradients& r, const std::vector<size_t>& idx_s) { return r.at(idx_s); },
             py::arg("idx_s"), doc_at_multi_index)
        .def("at", [](const ResGradients& r, size_t idx) { return r.at(idx); }, py::arg("idx"), doc_at_index)
        .def("gradients", [](const ResGradients& r) { return r.gradients(); }, doc_gradients)
        .def("__str__", [](const ResGradients& r) { return r.to_string(true); })
        .def("__len__", &ResGradients::size, R"(
@brief If an array [val_0, val_1, ..., val_n] is passed in as parameter values to generate a quantum circuit, the size of this array will be returned, and this size is equal to the number of gradient values.
            )");

    // Here at() takes only a flat group number and builds a new ResGradients from the stored one,
    // so Python gets an object of its own instead of a reference into the group.
    py::class_<ResN<ResGradients>>(
        m, "ResNGradients",
        "A class dedicated to managing gradient values. A variational quantum circuit ansatz uses N groups of "
        "parameters to generate N quantum circuits, which yield N expectation values under a single Hamiltonian. "
        "These gradient values consist of N groups, corresponding to the N groups of parameter values, the ansatz, "
        "and the Hamiltonian.")
        .def("__str__", &ResN<ResGradients>::to_string)
        .def("__len__", &ResN<ResGradients>::size, R"(
@brief return the total of gradient groups, which equal N
            )")
        .def("at", [](const ResN<ResGradients>& r, size_t idx) { return ResGradients(r.at(idx)); }, py::arg("idx"),
             R"(
@brief Pass in N sets of parameters to generate N quantum circuits and their corresponding N sets of gradient values. The at(idx) method is used to retrieve all gradient values corresponding to the idx-th set of parameters, with the result returned as a ResGradients object.
            )")
        .def("data",
             [](const ResN<ResGradients>& r) {
                 // One inner list per group, in the order of results(): two groups with gradients
                 // 0.1, 0.2 and 0.3, 0.4 become [[0.1, 0.2], [0.3, 0.4]]. The inner lists may
                 // differ in length, and an empty group object gives [].
                 std::vector<std::vector<double>> out;
                 out.reserve(r.size());
                 for (const auto& record : r.results()) out.push_back(record.gradients());
                 return out;
             },
             R"(
@brief The internal data storing gradient values is returned as a combination of built-in types. It returns a list where each element is a list that stores a set of gradients. This set of gradients corresponds to a specific set of parameters.
            )");

    // export_values() also places the enumerator in the module itself, so ansatzer.ADJOINT_DIFF
    // and ansatzer.DiffMethod.ADJOINT_DIFF are both valid. A binding that uses a DiffMethod as a
    // default argument must be registered after this one, because pybind11 converts defaults to
    // Python objects at registration.
    py::enum_<DiffMethod>(m, "DiffMethod")
        .value("ADJOINT_DIFF", ADJOINT_DIFF,
               "The adjoint method of Jones and Gacon, \"Efficient calculation of gradients in classical "
               "simulations of variational quantum algorithms\" (arXiv:2009.02823).")
        .export_values();

    // data() pairs both results of one parameter set: expectation value 0.5 with gradients 0.1 and
    // 0.2 gives (0.5, [0.1, 0.2]). No __len__ is registered for this class, so len() works on
    // r.gradients() but not on the record r itself.
    py::class_<ResGradientsAndExpectation>(
        m, "ResGradientsAndExpectation",
        "A class dedicated to managing gradient values and expectation values. A variational quantum circuit "
        "ansatz uses a set of parameters to generate a quantum circuit, which yields an expectation value under a "
        "Hamiltonian. These gradient values and expectation values correspond to this set of parameter values, the "
        "ansatz, and the Hamiltonian.")
        .def("__str__", [](const ResGradientsAndExpectation& r) { return r.to_string(true); })
        .def("data",
             [](const ResGradientsAndExpectation& r) { return std::make_tuple(r.expectation_val(), r.gradients()); },
             R"(
@brief Get internal data
@details The expectation value comes first, the list of all gradient values second.
@return A tuple (expectation value, list of gradient values).
            )")
        .def("expectation_val", &ResGradientsAndExpectation::expectation_val, R"(
@brief expectation value
@return Returns a expectation value.
            )")
        .def("gradients", [](const ResGradientsAndExpectation& r) { return r.gradients(); }, doc_gradients)
        .def("at", [](const ResGradientsAndExpectation& r, const std::vector<size_t>& idx_s) { return r.at(idx_s); },
             py::arg("idx_s"), doc_at_multi_index)
        .def("at", [](const ResGradientsAndExpectation& r, size_t idx) { return r.at(idx); }, py::arg("idx"),
             doc_at_index);

    // Same template as ResNGradients, but pybind11 needs its own registration for each
    // instantiation, and the element type changes what at() and data() return.
    py::class_<ResN<ResGradientsAndExpectation>>(
        m, "ResNResGradientsAndExpectation",
        "A class dedicated to managing gradient values and expectation values. A variational quantum circuit "
        "ansatz uses N groups of parameters to generate N quantum circuits. These N quantum circuits yield N "
        "expectation values under a single Hamiltonian. There are a total of N groups of gradient values and N "
        "expectation values, corresponding to these N groups of parameter values, the ansatz, and the Hamiltonian.")
        .def("at",
             [](const ResN<ResGradientsAndExpectation>& r, size_t idx) { return ResGradientsAndExpectation(r.at(idx)); },
             py::arg("idx"), R"(
@brief Pass in N sets of parameters to generate N quantum circuits and their corresponding N sets of gradient values. The at(idx) method is used to retrieve all gradient values corresponding to the idx-th set of parameters, with the result returned as a ResGradientsAndExpectation object.
             )")
        .def("__str__", &ResN<ResGradientsAndExpectation>::to_string)
        .def("__len__", &ResN<ResGradientsAndExpectation>::size, R"(
@brief return the total of gradient and expectation groups, which equal N
            )")
        .def("data",
             [](const ResN<ResGradientsAndExpectation>& r) {
                 // In each tuple the double is the expectation value and the vector holds the
                 // gradients, the same order as data() of the single record.
                 std::vector<std::tuple<double, std::vector<double>>> out;
                 out.reserve(r.size());
                 // The bound keeps at(i) in range, and with no records the loop is skipped and
                 // Python receives [].
                 for (size_t i = 0; i < r.size(); ++i) {
                     const auto& record = r.at(i);
                     out.emplace_back(record.expectation_val(), record.gradients());
                 }
                 // The conversion to a Python list of tuples happens after the return, through
                 // pybind11/stl.h, which this file must therefore include.
                 return out;
             },
             R"(
@brief The internal data storing gradient values is returned as a combination of built-in types. A list is returned, where each element of the list is a tuple. The first element of the tuple corresponds to a gradient value, and the second element is a list that stores a set of gradients. This tuple corresponds to a set of parameters.
            )");
}

} // namespace Vantrel3::python
