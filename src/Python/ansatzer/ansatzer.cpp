// The class Ansatzer of the module ansatzer: a variational circuit built
// with <<, its parameter array's shape and placeholders, concrete circuits
// for parameter sets, and adjoint gradients over numpy parameter arrays.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../ReleasedCall.h"
#include "Variational/VariationalQuantumCircuit.h"
#include "ansatzer_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

namespace {

using VQC = VariationalQuantumCircuit;
using VQCParamSystem::ParamExpression;
// Pass 1 takes only C-contiguous float64 arrays (used in place); pass 2 asks
// numpy for a C-contiguous float64 copy of anything it can convert.
using ParamsArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// `groups` sets of `per_set` values; a product past 64 bits matches no size.
bool holds_exactly(const ParamsArray& params, size_t groups, size_t per_set) {
    // The test compares totals alone, never the shape: with 2 groups of 3 values, arrays shaped
    // (6,), (2, 3) and (3, 2) all give 6 and pass. Zero groups match only an array without
    // elements.
    size_t expected = 0;
    // The builtin returns true when the product does not fit and stores the wrapped value. Without
    // this exit, 2^63 groups of 2 values would wrap to 0 and match an empty array.
    if (__builtin_mul_overflow(groups, per_set, &expected)) return false;
    // numpy sizes are signed, so the cast keeps the comparison between values of one unsigned
    // type.
    return static_cast<size_t>(params.size()) == expected;
}

// The size check of the gradient methods. A warning runs Python code (filters,
// showwarning hooks, other threads), which may reshape this circuit's
// parameter array, so the check is made again after it: the computation
// never reads past the array it was handed.
void check_params(VQC& self, const ParamsArray& params, size_t groups, const char* size_error, const char* warning) {
    // Checking the size before warning means that an array of the wrong total raises at once, with
    // no warning about its shape first.
    if (!holds_exactly(params, groups, self.mutable_parameter_total())) throw std::runtime_error(size_error);
    // The test looks at the number of dimensions, not at their sizes, so a (1, 6) array warns just
    // as a (2, 3) array does, while a flat array of 6 stays silent.
    if (params.ndim() >= 2) {
        // If the caller's warning filters turn warnings into errors, this call throws the Python
        // exception and the gradient method ends here, before any value is copied or computed.
        py::module_::import("warnings").attr("warn")(py::str(warning));
        if (!holds_exactly(params, groups, self.mutable_parameter_total())) throw std::runtime_error(size_error);
    }
}

// One text serves both checks in call(), the early one and the one under the lock, so a caller
// cannot tell from the message which of them refused the array.
const char* const kCallSize = "Ansatzer.__call__ : total of params should be same with total of parameter sets "
                              "times total of parameter which self used.";
// Shared by both get_gradients overloads, with and without groups. With groups, the total it
// speaks of is the parameter total times the number of groups.
const char* const kGradientsSize =
    "Ansatzer.get_gradients : total of params should be same with total of parameter which self used.";
// The long run of spaces is inside the literal and so belongs to the text that Python code
// receives; changing it would change what message filters have to match.
const char* const kGradientsWarning =
    "Ansatzer.get_gradients : The input parameter A is not a one-dimensional array.                         The "
    "elements of A will be processed in row-major order.";
const char* const kBothSize = "Ansatzer.get_gradients_and_expectation : total of params should be same with total "
                              "of parameter which self used.";
const char* const kBothWarning =
    "Ansatzer.get_gradients_and_expectation : The input parameter A is not a one-dimensional array.                "
    "         The elements of A will be processed in row-major order.";

// The computations below run without the GIL, holding the parameter array
// and template that copies of the circuit share; methods that change them
// (<<, append, set_Param) hold the same lock, so no computation sees a
// circuit half changed or an array of another size than the one checked.
// Values are copied first: another thread may write into the numpy array.
template <class F>
auto computation(VQC& self, const ParamsArray& params, size_t groups, const char* size_error, F&& f) {
    // The element type and C-contiguous layout make data() one run of size() doubles in row-major
    // order: in a (2, 3) array, element [1][0] becomes values[3]. The copy has to be taken here,
    // while the GIL is still held.
    const std::vector<double> values(params.data(), params.data() + params.size());
    // This local owner keeps the mutex alive for the whole computation, even if the circuit drops
    // its own reference meanwhile. It is declared outside the lambda, so it outlives the lock
    // guard within.
    const std::shared_ptr<Parameter> shared = self.parameter();
    // The lambda captures by reference, which holds because it is run before this function
    // returns, while values, shared and the caller's arguments still exist.
    return released_call([&] {
        // The mutex is taken after the GIL is given up and released when the lambda ends, before
        // the GIL is taken back. The order matters because changing() waits for this mutex while
        // holding the GIL: a computation that wanted the GIL while owning the mutex would deadlock
        // with it.
        std::lock_guard<std::recursive_mutex> lock(shared->computation_mutex());
        // The array may have been reshaped since the binding's check.
        size_t expected = 0;
        // The parameter total is read anew under the lock and compared with the copied values, not
        // with the numpy array. If a circuit of 4 parameters was reshaped to 6 after the first
        // check, 4 values no longer match and the call raises instead of reading two values past
        // the end.
        if (__builtin_mul_overflow(groups, self.mutable_parameter_total(), &expected) || values.size() != expected)
            throw std::runtime_error(size_error);
        // The pointer handed to f is valid only during this call, since it points into the local
        // vector. The result must therefore not keep it.
        return f(values.data());
    });
}

// A change of the shared circuit, made while no computation runs.
template <class F> auto changing(VQC& self, F&& f) {
    // Holding a reference of its own matters when f replaces the circuit's parameter object: the
    // guard below still has a living mutex to unlock.
    const std::shared_ptr<Parameter> shared = self.parameter();
    // A running computation makes this line wait until it has finished. The mutex is recursive, so
    // code reached from f on the same thread may lock it again without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(shared->computation_mutex());
    // The same template serves changes without a result and readers such as display_ansatz,
    // because returning a void call is allowed when the deduced type is void. A result is returned
    // by value, so nothing refers back into the circuit once the lock is gone.
    return f();
}

// Whether `count` values make whole parameter sets of the circuit for an
// array of this shape: the leading dimensions beyond the parameter array's
// own count the sets. (Too few dimensions is the operation's own error.)
bool call_size_fits(const VQC& self, const std::vector<size_t>& shape, size_t count) {
    const size_t own_dims = self.get_Param_dims().size();
    if (shape.size() < own_dims) return true;
    // Starting from 1 makes an array with exactly the circuit's own number of dimensions count as
    // a single set.
    size_t sets = 1, expected = 0;
    // Only the leading dimensions are multiplied. For a parameter array of (2, 3) and an input of
    // (4, 5, 2, 3), i takes 0 and 1 and sets becomes 20.
    for (size_t i = 0; i + own_dims < shape.size(); ++i)
        if (__builtin_mul_overflow(sets, shape[i], &sets)) return false;
    // Continuing that example, 20 sets of 6 parameters need 120 values. The trailing dimensions
    // are not compared one by one: an input of (3, 2) also holds 6 values and passes this test.
    // The overflow test comes first, so a wrapped product is never compared.
    return !__builtin_mul_overflow(sets, self.mutable_parameter_total(), &expected) && count == expected;
}

// Unlike the gradient methods, which are told the number of groups, this one derives the number of
// sets from the array's shape, so the shape travels with the values all the way to apply_params.
AnsatzerResultOld call(VQC& self, const ParamsArray& params) {
    // numpy reads None (or a lone number) as an array of no dimensions; the
    // size check would then speak of totals.
    if (params.ndim() == 0)
        throw py::type_error("Ansatzer.__call__ : params must be an array of parameter values, not None or a "
                             "single number");
    // Shape and values are both copied while the GIL is held, so the steps that follow do not
    // depend on the numpy array, which other threads may alter once the GIL is released.
    const std::vector<size_t> shape(params.shape(), params.shape() + params.ndim());
    // This early check refuses a wrong total before the values are copied or the lock is awaited.
    if (!call_size_fits(self, shape, static_cast<size_t>(params.size()))) throw std::runtime_error(kCallSize);
    const std::vector<double> values(params.data(), params.data() + params.size());
    const std::shared_ptr<Parameter> shared = self.parameter();
    return released_call([&] {
        std::lock_guard<std::recursive_mutex> lock(shared->computation_mutex());
        // Again on the circuit as it is now: another thread may have changed it.
        if (!call_size_fits(self, shape, values.size())) throw std::runtime_error(kCallSize);
        // The check and the evaluation happen under one hold of the mutex, so the parameter array
        // cannot be reshaped through the locked methods between the two.
        return self.apply_params(values.data(), shape);
    });
}

// Validates a multi-index for the two index forms of Param before they reach the circuit. The
// order of the tests matters: the loop reads dims[i] for each position of idxs, which is in range
// only because the lengths were found equal first.
void param_checked(const VQC& self, const std::vector<size_t>& idxs) {
    if (idxs.empty()) throw std::runtime_error("Error. Ansatzer.Param : idxs shouldn't be without data.");
    // A copy of the dimensions is taken, so the length test and the loop work on the same sizes.
    const auto dims = self.get_Param_dims();
    if (idxs.size() != dims.size())
        throw std::runtime_error("Error. Ansatzer.Param : the dims of idxs should be same with the parameter.");
    for (size_t i = 0; i < idxs.size(); ++i) {
        // Indices count from 0, so one equal to the dimension is already out of range. For
        // dimensions (2, 3) and idxs {1, 3}, position 0 passes and position 1 fails because 3 >=
        // 3; the message then names the 1th idx.
        if (idxs[i] >= dims[i]) {
            const std::string n = std::to_string(i);
            throw std::runtime_error("Error. Ansatzer.Param : the " + n + "th idx out of the range of the parameter's " +
                                     n + "th dim .Please check.");
        }
    }
}

} // namespace

// Registers the class with its Python methods. Several definitions under one name are overloads,
// which pybind11 tries in the order given here, first without converting arguments and then with
// conversion, so moving one may change which is chosen.
void pybind_ansatzer(py::module_& m) {
    py::class_<VQC>(m, "Ansatzer")
        .def(py::init<bool>(), py::arg("pre_split") = true, R"(
@brief Constructs a new instance of the VariationalQuantumCircuit class.
@details Creates a new, empty variational quantum circuit, ready for gates and parameters.
@param pre_split Whether the circuit is split into segments ahead of the gradient computation.
            )")
        .def("__lshift__",
             [](VQC& self, const QGate& qgate) {
                 // The insertion changes self itself, not a fresh circuit: after b = a << gate in
                 // Python, a holds the gate as well.
                 changing(self, [&] { self << qgate; });
                 // The copy is taken after the insertion, so it includes the new gate and a chain
                 // such as a << g1 << g2 carries on from it.
                 return VQC(self);
             },
             py::arg("qgate"), R"(
@brief Inserts a quantum gate into the variational quantum circuit.
@details The gate has fixed parameters or none.
@param qgate The quantum gate to insert.
@return The variational quantum circuit with the gate inserted.
            )")
        .def("__lshift__",
             [](VQC& self, const QCircuit& qcircuit) {
                 changing(self, [&] { self << qcircuit; });
                 return VQC(self);
             },
             py::arg("qcircuit"), R"(
@brief Inserts a quantum circuit into the variational quantum circuit.
@details The gates of the circuit have fixed parameters or none.
@param qcircuit The quantum circuit to insert.
@return The variational quantum circuit with the circuit's gates inserted.
            )")
        .def("__lshift__",
             [](VQC& self, const VariationalQuantumGate& vqgate) {
                 changing(self, [&] { self << vqgate; });
                 return VQC(self);
             },
             py::arg("vqgate"), R"(
@brief Inserts a variational quantum gate into the variational quantum circuit.
@param vqgate The variational quantum gate to insert.
@return The variational quantum circuit with the gate inserted.
            )")
        .def("__call__", &call, py::arg("params"), R"(
@brief Applies parameter values to the variational quantum circuit and evaluates it.
@details The circuit is evaluated for every set of parameter values and the concrete circuits are returned in a result object.
@param params All parameter values of the circuits to generate: dimensions in front of the parameter array's own ones count the sets.
@return A VQCResult holding the generated circuits.
            )")
        .def("append",
             [](VQC& self, const VQC& sub_vqc, const std::vector<VQC::PlaceholderPair>& placeholder_map) {
                 // The placeholder pairs arrive as a Python list of tuples, which pybind11
                 // converts to a vector before the lock is taken; only the append itself runs
                 // under the lock of self.
                 changing(self, [&] { self.append(sub_vqc, placeholder_map); });
                 return VQC(self);
             },
             py::arg("sub_vqc"), py::arg("placeholder_map"), R"(
@brief Appends a sub-Ansatzer to the current Ansatzer with a placeholder map.
@details All gates of sub_vqc are added to self. Each expression keeps its form, its placeholders re-mapped from those of sub_vqc to those of self; later updates of self do not affect sub_vqc.
@param sub_vqc The Ansatzer whose gates are appended.
@param placeholder_map A list of tuples (placeholder of sub_vqc, placeholder of self).
@return The Ansatzer with the gates appended.
            )")
        .def("get_gradients",
             [](VQC& self, const ParamsArray& params, Hamiltonian observable, DiffMethod diff_method) {
                 // Without a group argument there is exactly one parameter set. This check runs
                 // with the GIL held, which the Python warning inside it needs; the computation
                 // after it runs without.
                 check_params(self, params, 1, kGradientsSize, kGradientsWarning);
                 return computation(self, params, 1, kGradientsSize,
                                    [&](const double* v) { return self.get_gradients(v, observable, diff_method); });
             },
             py::arg("params"), py::arg("observable"), py::arg("diff_method"), R"(
@brief Retrieve the gradients of the expectation value with respect to the parameters.
@param params The parameter values, one per mutable parameter, in row-major order.
@param observable The Hamiltonian whose expectation value is differentiated.
@param diff_method The differentiation method.
@return A ResGradients object with one gradient value per parameter.
            )")
        .def("get_gradients",
             [](VQC& self, const ParamsArray& params, Hamiltonian observable, size_t param_group_total,
                DiffMethod diff_method) {
                 // The group count multiplies the required size: 3 groups for a circuit of 4
                 // parameters need 12 values. Called by position, this overload is told from the
                 // one above by having four arguments instead of three.
                 check_params(self, params, param_group_total, kGradientsSize, kGradientsWarning);
                 return computation(self, params, param_group_total, kGradientsSize, [&](const double* v) {
                     // The values lie group after group, so with 4 parameters the second group
                     // starts at v[4].
                     return self.get_gradients(v, observable, param_group_total, diff_method);
                 });
             },
             py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"), R"(
@brief Retrieve the gradients of the expectation value with respect to the parameters.
@param params The parameter values of all groups, one group after another, in row-major order.
@param observable The Hamiltonian whose expectation value is differentiated.
@param param_group_total The total number of parameter groups.
@param diff_method The differentiation method.
@return A ResNGradients object with one group of gradient values per parameter group.
            )")
        .def("get_gradients_and_expectation",
             [](VQC& self, const ParamsArray& params, Hamiltonian observable, DiffMethod diff_method) {
                 // Same sequence as get_gradients, with messages that name this method, so a
                 // failure points to the call the user made.
                 check_params(self, params, 1, kBothSize, kBothWarning);
                 return computation(self, params, 1, kBothSize, [&](const double* v) {
                     return self.get_gradients_and_expectation(v, observable, diff_method);
                 });
             },
             py::arg("params"), py::arg("observable"), py::arg("diff_method"), R"(
@brief Retrieve the gradients of the expectation value and the expectation value itself with respect to the parameters.
@param params The parameter values, one per mutable parameter, in row-major order.
@param observable The Hamiltonian whose expectation value is computed and differentiated.
@param diff_method The differentiation method.
@return A ResGradientsAndExpectation object.
            )")
        .def("get_gradients_and_expectation",
             [](VQC& self, const ParamsArray& params, Hamiltonian observable, size_t param_group_total,
                DiffMethod diff_method) {
                 // The same group count must go to this check, to the recheck under the lock and
                 // to the computation, since the pointer passed on carries no length of its own.
                 check_params(self, params, param_group_total, kBothSize, kBothWarning);
                 return computation(self, params, param_group_total, kBothSize, [&](const double* v) {
                     return self.get_gradients_and_expectation(v, observable, param_group_total, diff_method);
                 });
             },
             py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"), R"(
@brief Retrieve the gradients of the expectation value and the expectation value itself with respect to the parameters.
@param params The parameter values of all groups, one group after another, in row-major order.
@param observable The Hamiltonian whose expectation value is computed and differentiated.
@param param_group_total The total number of parameter groups.
@param diff_method The differentiation method.
@return A ResNResGradientsAndExpectation object with one record per parameter group.
            )")
        .def("display_ansatz", [](VQC& self) { return changing(self, [&] { return self.display_ansatz(); }); }, R"(
@brief Displays the structure of the ansatz (variational quantum circuit).
@details Shows the circuit's structure and components, and returns the same text.
            )")
        .def("get_Param_dims", &VQC::get_Param_dims, R"(
@brief Retrieves the dimension information of the `Param` object.
@return The size of each dimension of the parameter array.
            )")
        .def("set_Param",
             [](VQC& self, const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s) {
                 // Reshaping alters the parameter total that the size checks read. It waits for a
                 // running computation, and a computation that was checked earlier but locks later
                 // is measured against the new total.
                 changing(self, [&] { self.set_Param(dim_size_s, dim_label_s); });
             },
             py::arg("dim_size_s"), py::arg("dim_label_s"), R"(
@brief Sets the dimension sizes and labels for the `Param` object.
@param dim_size_s The size of each dimension.
@param dim_label_s The label of each dimension.
            )")
        .def("set_Param",
             [](VQC& self, const std::vector<size_t>& dim_size_s) {
                 changing(self, [&] { self.set_Param(dim_size_s); });
             },
             py::arg("dim_size_s"), R"(
@brief Sets the dimension sizes for the `Param` object.
@param dim_size_s The size of each dimension.
            )")
        .def("Param",
             [](const VQC& self, const std::vector<size_t>& idxs, const std::string& emement_label) {
                 // The index is checked before the label, so a call with both wrong reports the
                 // index. A negative Python index does not get this far, because it cannot be
                 // converted to size_t.
                 param_checked(self, idxs);
                 // An empty label is refused before the circuit is called, so the parameter's
                 // labels are left as they were.
                 if (emement_label.empty())
                     throw std::runtime_error(
                         "Error. Ansatzer.Param : Can't set '' as label to a data element in the parameter");
                 return self.Param(idxs, emement_label);
             },
             py::arg("idxs"), py::arg("emement_label"), R"(
@brief Retrieves the multi-dimensional array indices and associates a label with the corresponding parameter.
@details The placeholder of the parameter at the multi-index, usable as a gate angle or in expressions.
@param idxs The multi-index of the parameter.
@param emement_label The label given to the parameter.
@return A ParamExpression holding the parameter.
            )")
        .def("Param",
             [](const VQC& self, const std::vector<size_t>& idxs) {
                 // A Python string does not match this overload, since pybind11 does not convert
                 // str to a vector; a label therefore reaches the overload below.
                 param_checked(self, idxs);
                 return self.Param(idxs);
             },
             py::arg("idxs"), R"(
@brief Retrieves the multi-dimensional array indices and associates a label with the corresponding parameter.
@details The placeholder of the parameter at the multi-index, usable as a gate angle or in expressions.
@param idxs The multi-index of the parameter.
@return A ParamExpression holding the parameter.
            )")
        .def("Param",
             [](const VQC& self, const std::string& emement_label) {
                 // Any standard exception from the lookup, whatever its cause, becomes the
                 // not-found error below, and its own text is dropped. Python callers thus see a
                 // RuntimeError that names the label.
                 try {
                     return self.Param(emement_label);
                 } catch (const std::exception&) {
                     throw std::runtime_error("Error. Ansatzer.Param : not found a data with label '" + emement_label +
                                              "' in the parameter");
                 }
             },
             py::arg("emement_label"), R"(
@brief Retrieves the multidimensional array index for a variable parameter with a specified label.
@details The placeholder of the parameter that was given the label.
@param emement_label The label of the parameter.
@return A ParamExpression holding the parameter.
            )")
        .def("mutable_parameter_total", &VQC::mutable_parameter_total, R"(
@brief Get the total number of mutable parameters.
@details The number of elements of the parameter array, which is the number of values each parameter set holds.
@return The total number of mutable parameters.
            )")
        .def("qubits", [](VQC& self) { return changing(self, [&] { return self.qubits(); }); }, R"(
            )");
}

} // namespace Vantrel3::python
