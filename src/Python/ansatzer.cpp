// The extension module `ansatzer`: variational circuits over numpy parameter
// arrays, their gradients and results. The gate, circuit, program, Hamiltonian,
// Pauli-operator and noise-model types of the signatures come from the sibling
// module vantrel3.core through pybind11's shared registry.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"
#include "Variational/VariationalQuantumCircuit.h"

namespace py = pybind11;
using namespace Vantrel3;
using VQCParamSystem::ParamExpression;
using AnsatzerResult::ResGradients;
using AnsatzerResult::ResGradientsAndExpectation;
using AnsatzerResult::ResN;
using ParamArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

namespace {

// Docstring layout of the module: a line break, the lines, a line break and
// the indentation of the registration.
std::string doc(std::initializer_list<const char*> lines, int indent = 12) {
    // doc({"a", "b"}) gives a line break, a, a line break, b, a line break and 12 blanks; doc({})
    // gives just the first line break and the blanks.
    std::string s = "\n";
    for (const char* line : lines) {
        s += line;
        s += "\n";
    }
    // indent must not be negative: the cast would turn -1 into the largest size_t, and the string
    // constructor would throw std::length_error.
    s += std::string(static_cast<size_t>(indent), ' ');
    return s;
}

// Adjacent literals join into one message, and the run of blanks inside it is part of the text.
// Python's warning filters match on the beginning of a message, so a changed wording can stop a
// caller's filter from matching.
const std::string kGetGradientsWarning =
    "Ansatzer.get_gradients : The input parameter A is not a one-dimensional array.                         The "
    "elements of A will be processed in row-major order.";
const std::string kGetGradientsAndExpectationWarning =
    "Ansatzer.get_gradients_and_expectation : The input parameter A is not a one-dimensional array.                  "
    "       The elements of A will be processed in row-major order.";
const std::string kGetGradientsCount =
    "Ansatzer.get_gradients : total of params should be same with total of parameter which self used.";
const std::string kGetGradientsAndExpectationCount =
    "Ansatzer.get_gradients_and_expectation : total of params should be same with total of parameter which self used.";

// The element count check before a gradient computation, repeated after the
// dimension warning: a warning filter runs Python code, which may reshape the
// circuit's parameter array.
void check_count(const VariationalQuantumCircuit& vqc, const ParamArray& params, size_t groups, bool grouped,
                 const std::string& message) {
    // The length of one parameter set. The gradient functions get a bare double pointer without a
    // length, so the comparison with the array's size has to happen here.
    const size_t c = vqc.mutable_parameter_total();
    size_t expected = c;
    bool fits = true;
    // groups counts only when grouped is true; the single-set overloads pass 0 for it. With c = 3
    // and groups = 2 the array must hold 6 values; with groups = 0 it must be empty. A product
    // that does not fit size_t sets fits to false, since the wrapped value left in expected could
    // otherwise equal the real size.
    if (grouped) fits = !__builtin_mul_overflow(groups, c, &expected);
    // params.size() counts the elements over all dimensions, so the shape plays no part: (6,), (2,
    // 3) and (3, 2) all pass for 6. pybind11 turns the std::runtime_error into Python's
    // RuntimeError.
    if (!fits || static_cast<size_t>(params.size()) != expected) throw std::runtime_error(message);
}

void check_params(const VariationalQuantumCircuit& vqc, const ParamArray& params, size_t groups, bool grouped,
                  const std::string& count_message, const std::string& warning) {
    // A wrong count fails before any warning is issued, so the caller sees the error alone.
    check_count(vqc, params, groups, grouped, count_message);
    if (params.ndim() >= 2) {
        // Without a category the warning is a UserWarning. Where the filters turn warnings into
        // errors, this call throws pybind11's error_already_set, which leaves the binding before
        // the computation and reaches Python as the original exception.
        py::module_::import("warnings").attr("warn")(py::str(warning));
        check_count(vqc, params, groups, grouped, count_message);
    }
}

void check_idxs(const VariationalQuantumCircuit& vqc, const std::vector<size_t>& idxs) {
    // This comes before the comparison with dims, so an empty index list gets its own message
    // whatever the parameter array looks like.
    if (idxs.empty()) throw std::runtime_error("Error. Ansatzer.Param : idxs shouldn't be without data.");
    const auto dims = vqc.get_Param_dims();
    // The loop below reads dims at the positions of idxs, so the two lengths have to agree first.
    if (idxs.size() != dims.size())
        throw std::runtime_error("Error. Ansatzer.Param : the dims of idxs should be same with the parameter.");
    // Indices count from 0 and must stay below the size of their dimension: with dims {2, 3}, {1,
    // 2} passes, while {1, 3} fails at i = 1. The first index out of range is the one reported.
    for (size_t i = 0; i < idxs.size(); ++i)
        if (idxs[i] >= dims[i])
            throw std::runtime_error("Error. Ansatzer.Param : the " + std::to_string(i) +
                                     "th idx out of the range of the parameter's " + std::to_string(i) +
                                     "th dim .Please check.");
}

// The circuits of a call read (batch entries) x (parameters per set) values:
// an array holding another number would be read past its end or only in part.
// An array with fewer dimensions than the parameter array is left to the
// operation, which refuses its shape.
void check_call_count(const VariationalQuantumCircuit& vqc, const ParamArray& params) {
    const size_t dims = vqc.get_Param_dims().size();
    const auto ndim = static_cast<size_t>(params.ndim());
    if (ndim < dims) return;
    size_t expected = vqc.mutable_parameter_total();
    bool fits = true;
    // The last dims dimensions belong to one parameter set and the ones before them to the batch.
    // For two parameter dimensions, a total of 6 and an array of shape (4, 2, 3), only i = 0 is
    // visited and expected becomes 6 x 4 = 24. With no batch dimension the loop is skipped and one
    // set is expected. After an overflow fits stays false, and the && skips the remaining
    // products.
    for (size_t i = 0; i + dims < ndim; ++i)
        fits = fits && !__builtin_mul_overflow(expected, static_cast<size_t>(params.shape(i)), &expected);
    // Only the number of elements is compared: in the same example, shape (4, 3, 2) also has 24
    // and goes on to apply_params with its own shape.
    if (!fits || static_cast<size_t>(params.size()) != expected)
        throw std::runtime_error(
            "Ansatzer.__call__ : total of params should be same with total of parameter which self used.");
}

std::vector<size_t> shape_of(const ParamArray& a) {
    std::vector<size_t> shape;
    for (py::ssize_t i = 0; i < a.ndim(); ++i) shape.push_back(static_cast<size_t>(a.shape(i)));
    return shape;
}

// One template serves ResGradients and ResGradientsAndExpectation. It calls at with the
// multi-index on a const record and gives def a single function to point at, while the overload
// for a flat index is picked by overload_cast.
template <class Record> double gradient_at(const Record& r, const std::vector<size_t>& idx_s) { return r.at(idx_s); }

// The docstring lines shared by both at(idx_s) bindings. at_multi picks the four entries one by
// one, so an entry added here shows up only when it is added there too.
const char* kAtMulti[] = {
    "@brief Get a gradient value",
    "@details Given the multi-index idx_s that was passed to Param to obtain a parameter, returns the gradient "
    "value of that parameter.",
    "@param idx_s the multi-index of the parameter",
    "@return the gradient value",
};

} // namespace

// The name ansatzer has to equal the extension's module name, as Python looks for the init
// function PyInit_ansatzer. Types are looked up when a call converts its arguments or result, so
// Ansatzer can use ParamExpression although that class is registered last. For the same reason the
// types of vantrel3.core need to be registered only by the time a call uses them; no default
// argument below has such a type.
PYBIND11_MODULE(ansatzer, m) {
    // 1. Parameter
    py::class_<Parameter>(m, "Parameter").def("size", &Parameter::size);

    // 2. ResGradients
    const std::string at_multi = doc({kAtMulti[0], kAtMulti[1], kAtMulti[2], kAtMulti[3]});
    // Shared by the flat-index at of both result classes. pybind11 copies a docstring when def
    // runs, so these local strings, like the temporaries of the doc(...).c_str() calls, need not
    // outlive the registration.
    const std::string at_index =
        doc({"@brief Get a gradient value",
             "@details at(i) returns the gradient value of the i-th parameter value val_i of the array passed in.",
             "@param idx the position of the parameter value", "@return the gradient value"});
    const std::string all_gradients =
        doc({"@brief Get all gradient values",
             "@details If the array [val_0, val_1, ..., val_n] is passed in as parameter values, the list "
             "[gradient_0, gradient_1, ..., gradient_n] is returned, gradient_i belonging to val_i.",
             "@return the list of gradient values"});
    // No constructor is bound, so Python gets these objects only from calls that return them, such
    // as ResNGradients.at. The two at overloads are told apart by the argument: a list or tuple
    // becomes the multi-index, an integer the flat position. A negative integer does not convert
    // to size_t and ends in a TypeError; it does not count from the end as in a Python list.
    py::class_<ResGradients>(
        m, "ResGradients",
        "A class dedicated to managing gradient values. A variational quantum circuit ansatz uses a set of parameters "
        "to generate a quantum circuit, which yields an expectation value under a given Hamiltonian. These gradient "
        "values correspond to this set of parameter values, the ansatz, and the Hamiltonian.")
        .def("at", &gradient_at<ResGradients>, py::arg("idx_s"), at_multi.c_str())
        .def("at", py::overload_cast<size_t>(&ResGradients::at, py::const_), py::arg("idx"), at_index.c_str())
        .def("gradients", &ResGradients::gradients, all_gradients.c_str())
        .def("__str__", [](const ResGradients& r) { return r.to_string(true); })
        .def("__len__", &ResGradients::size,
             doc({"@brief If an array [val_0, val_1, ..., val_n] is passed in as parameter values to generate a "
                  "quantum circuit, the size of this array will be returned, and this size is equal to the number "
                  "of gradient values."})
                 .c_str());

    // 3. ResNGradients
    py::class_<ResN<ResGradients>>(
        m, "ResNGradients",
        "A class dedicated to managing gradient values. A variational quantum circuit ansatz uses N groups of "
        "parameters to generate N quantum circuits, which yield N expectation values under a single Hamiltonian. "
        "These gradient values consist of N groups, corresponding to the N groups of parameter values, the ansatz, "
        "and the Hamiltonian.")
        .def("__str__", &ResN<ResGradients>::to_string)
        .def("__len__", &ResN<ResGradients>::size,
             doc({"@brief return the total of gradient groups, which equal N"}).c_str())
        .def(
            "at", [](ResN<ResGradients>& r, size_t idx) { return ResGradients(r.at(idx)); }, py::arg("idx"),
            doc({"@brief Pass in N sets of parameters to generate N quantum circuits and their corresponding N sets of "
                 "gradient values. The at(idx) method is used to retrieve all gradient values corresponding to the "
                 "idx-th set of parameters, with the result returned as a ResGradients object."})
                .c_str())
        .def(
            "data",
            [](const ResN<ResGradients>& r) {
                // The outer list has one entry per group, in the order of results(), and each
                // inner list is that group's gradients: 2 groups with 3 parameters give two lists
                // of three floats. Python receives fresh lists, so changing them leaves the result
                // object as it was.
                std::vector<std::vector<double>> out;
                for (const auto& rec : r.results()) out.push_back(rec.gradients());
                return out;
            },
            doc({"@brief The internal data storing gradient values is returned as a combination of built-in types. It "
                 "returns a list where each element is a list that stores a set of gradients. This set of gradients "
                 "corresponds to a specific set of parameters."})
                .c_str());

    // 4. DiffMethod
    py::enum_<DiffMethod>(m, "DiffMethod")
        .value("ADJOINT_DIFF", ADJOINT_DIFF,
               "The adjoint method of Jones and Gacon, 'Efficient calculation of gradients in classical simulations "
               "of variational quantum algorithms' (arXiv:2009.02823).")
        .export_values();

    // 5. ResGradientsAndExpectation
    const std::string data_doc = doc({"@brief Get internal data",
                                      "@details Returns a tuple: the expectation value first, the list of all "
                                      "gradient values second.",
                                      "@return (expectation value, gradient values)"});
    // No base class is named, so Python sees no relation to ResGradients, and gradients() and both
    // at overloads are bound here again.
    py::class_<ResGradientsAndExpectation>(
        m, "ResGradientsAndExpectation",
        "A class dedicated to managing gradient values and expectation values. A variational quantum circuit ansatz "
        "uses a set of parameters to generate a quantum circuit, which yields an expectation value under a "
        "Hamiltonian. These gradient values and expectation values correspond to this set of parameter values, the "
        "ansatz, and the Hamiltonian.")
        .def("__str__", [](const ResGradientsAndExpectation& r) { return r.to_string(true); })
        .def(
            "data",
            [](const ResGradientsAndExpectation& r) { return std::make_tuple(r.expectation_val(), r.gradients()); },
            data_doc.c_str())
        .def("expectation_val", &ResGradientsAndExpectation::expectation_val,
             doc({"@brief expectation value", "@return Returns a expectation value."}).c_str())
        .def("gradients", &ResGradientsAndExpectation::gradients, all_gradients.c_str())
        .def("at", &gradient_at<ResGradientsAndExpectation>, py::arg("idx_s"), at_multi.c_str())
        .def("at", py::overload_cast<size_t>(&ResGradientsAndExpectation::at, py::const_), py::arg("idx"),
             at_index.c_str());

    // 6. ResNResGradientsAndExpectation
    py::class_<ResN<ResGradientsAndExpectation>>(
        m, "ResNResGradientsAndExpectation",
        "A class dedicated to managing gradient values and expectation values. A variational quantum circuit ansatz "
        "uses N groups of parameters to generate N quantum circuits. These N quantum circuits yield N expectation "
        "values under a single Hamiltonian. There are a total of N groups of gradient values and N expectation "
        "values, corresponding to these N groups of parameter values, the ansatz, and the Hamiltonian.")
        .def(
            "at",
            [](ResN<ResGradientsAndExpectation>& r, size_t idx) { return ResGradientsAndExpectation(r.at(idx)); },
            py::arg("idx"),
            doc({"@brief Pass in N sets of parameters to generate N quantum circuits and their corresponding N sets of "
                 "gradient values. The at(idx) method is used to retrieve all gradient values corresponding to the "
                 "idx-th set of parameters, with the result returned as a ResGradientsAndExpectation object."},
                13)
                .c_str())
        .def("__str__", &ResN<ResGradientsAndExpectation>::to_string)
        .def("__len__", &ResN<ResGradientsAndExpectation>::size,
             doc({"@brief return the total of gradient and expectation groups, which equal N"}).c_str())
        .def(
            "data",
            [](const ResN<ResGradientsAndExpectation>& r) {
                // Each tuple holds the expectation value first and the gradients of the same group
                // second, the order that data() of a single ResGradientsAndExpectation also uses.
                // Two groups with 3 parameters give [(e0, [g, g, g]), (e1, [g, g, g])].
                std::vector<std::tuple<double, std::vector<double>>> out;
                for (const auto& rec : r.results()) out.emplace_back(rec.expectation_val(), rec.gradients());
                return out;
            },
            doc({"@brief The internal data storing gradient values is returned as a combination of built-in types. A "
                 "list is returned, where each element of the list is a tuple. The first element of the tuple "
                 "corresponds to a gradient value, and the second element is a list that stores a set of gradients. "
                 "This tuple corresponds to a set of parameters."})
                .c_str());

    // 7. Ansatzer
    using VQC = VariationalQuantumCircuit;
    // pybind11 tries the overloads of one name in the order of their registration, first without
    // and then with implicit conversions, and takes the first that fits; a call that fits none
    // raises TypeError. Parameter arrays come as ParamArray: other element types, lists and
    // non-contiguous arrays are first converted into a C-contiguous array of doubles, so data()
    // walks the elements in row-major order.
    py::class_<VQC>(m, "Ansatzer")
        .def(py::init<bool>(), py::arg("pre_split") = true,
             doc({"@brief Constructs a new instance of the VariationalQuantumCircuit class.",
                  "@details Creates a new, empty variational quantum circuit, ready for configuration.",
                  "@param pre_split kept with the circuit"})
                 .c_str())
        .def(
            "__lshift__",
            [](VQC& self, const QGate& qgate) {
                // The insertion changes the Ansatzer on the left side itself, so the statement vqc
                // << gate takes effect even when its value is dropped.
                self << qgate;
                // The value of the expression is a new Python object constructed from self after
                // the insertion, not self. Since no __ilshift__ is defined, vqc <<= gate changes
                // the old object and then binds the name to the new one.
                return VQC(self);
            },
            py::arg("qgate"),
            doc({"@brief Inserts a quantum gate into the variational quantum circuit.",
                 "@details The gate has fixed parameters or none.", "@param qgate the gate to insert",
                 "@return the variational quantum circuit"})
                .c_str())
        .def(
            "__lshift__",
            [](VQC& self, const QCircuit& qcircuit) {
                self << qcircuit;
                return VQC(self);
            },
            py::arg("qcircuit"),
            doc({"@brief Inserts a quantum circuit into the variational quantum circuit.",
                 "@details The gates of the circuit have fixed parameters or none.",
                 "@param qcircuit the circuit to insert", "@return the variational quantum circuit"})
                .c_str())
        .def(
            "__lshift__",
            [](VQC& self, const VariationalQuantumGate& vqgate) {
                self << vqgate;
                return VQC(self);
            },
            py::arg("vqgate"),
            doc({"@brief Inserts a variational quantum gate into the variational quantum circuit.",
                 "@param vqgate the variational gate to insert", "@return the variational quantum circuit"})
                .c_str())
        .def(
            "__call__",
            [](VQC& self, const ParamArray& params) {
                // The check must precede the next line, which hands over a bare pointer and a
                // shape: an array with too few values has to be refused before anything is read
                // through that pointer.
                check_call_count(self, params);
                // The pointer belongs to params, which lives until this lambda returns. The
                // leading dimensions of the shape are the batch: with two parameter dimensions,
                // (4, 2, 3) stands for four parameter sets, and a shape without leading dimensions
                // for one.
                return self.apply_params(params.data(), shape_of(params));
            },
            py::arg("params"),
            doc({"@brief Applies parameter values to the variational quantum circuit and evaluates it.",
                 "@details Evaluates the circuit for every set of parameter values and returns the result object.",
                 "@param params all parameter values of the circuits to generate",
                 "@return the generated circuits"})
                .c_str())
        .def(
            "append",
            [](VQC& self, VQC& sub_vqc, const std::vector<std::pair<ParamExpression, ParamExpression>>& placeholder_map) {
                // Each pair has the parameter of sub_vqc first and the one of self second. Both
                // sides have the same type, so swapped pairs convert just as well and the order is
                // up to the caller. The list arrives as a C++ vector made for this call, so the
                // caller's Python list is not modified.
                self.append(sub_vqc, placeholder_map);
                // Like the << operators, append changes self and hands back a new object made from
                // it.
                return VQC(self);
            },
            py::arg("sub_vqc"), py::arg("placeholder_map"),
            doc({"@brief Appends a sub-Ansatzer to the current Ansatzer with a placeholder map.",
                 "@details All gates of sub_vqc are added; every expression keeps its form with its placeholders "
                 "mapped from sub_vqc's parameters to self's. Later updates of self do not affect sub_vqc.",
                 "@param sub_vqc the Ansatzer to append",
                 "@param placeholder_map tuples (parameter of sub_vqc, parameter of self)",
                 "@return the Ansatzer"})
                .c_str())
        .def(
            "get_gradients",
            [](VQC& self, const ParamArray& params, const Hamiltonian& observable, DiffMethod diff_method) {
                // grouped is false, so the 0 for groups is ignored and the array must hold exactly
                // one parameter set. A (2, 3) array passes for 6 parameters but triggers the
                // row-major warning.
                check_params(self, params, 0, false, kGetGradientsCount, kGetGradientsWarning);
                // Only the pointer goes in, without shape or length; the elements follow in
                // row-major order, for (2, 3) row 0 and then row 1.
                return self.get_gradients(params.data(), observable, diff_method);
            },
            py::arg("params"), py::arg("observable"), py::arg("diff_method"),
            doc({"@brief Retrieve the gradients of the expectation value with respect to the parameters.",
                 "@param params the parameter values", "@param observable the Hamiltonian",
                 "@param diff_method the differentiation method", "@return the gradients"})
                .c_str())
        .def(
            "get_gradients",
            [](VQC& self, const ParamArray& params, const Hamiltonian& observable, size_t param_group_total,
               DiffMethod diff_method) {
                // Three positional arguments reach the form above and four reach this one, with
                // the group total before diff_method. The array must hold param_group_total times
                // mutable_parameter_total() values: 2 groups of 3 parameters need 6. A flat array
                // of 6 passes silently, one of shape (2, 3) passes with the warning.
                check_params(self, params, param_group_total, true, kGetGradientsCount, kGetGradientsWarning);
                return self.get_gradients(params.data(), observable, param_group_total, diff_method);
            },
            py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"),
            doc({"@brief Retrieve the gradients of the expectation value with respect to the parameters.",
                 "@param params the parameter values of all groups", "@param observable the Hamiltonian",
                 "@param param_group_total The total number of parameter groups.",
                 "@param diff_method the differentiation method", "@return the gradients of every group"})
                .c_str())
        .def(
            "get_gradients_and_expectation",
            [](VQC& self, const ParamArray& params, const Hamiltonian& observable, DiffMethod diff_method) {
                // The same checks as in get_gradients, with the texts that name this method, so
                // the message tells which call was wrong.
                check_params(self, params, 0, false, kGetGradientsAndExpectationCount,
                             kGetGradientsAndExpectationWarning);
                return self.get_gradients_and_expectation(params.data(), observable, diff_method);
            },
            py::arg("params"), py::arg("observable"), py::arg("diff_method"),
            doc({"@brief Retrieve the gradients of the expectation value and the expectation value itself with "
                 "respect to the parameters.",
                 "@param params the parameter values", "@param observable the Hamiltonian",
                 "@param diff_method the differentiation method", "@return the gradients and the expectation value"})
                .c_str())
        .def(
            "get_gradients_and_expectation",
            [](VQC& self, const ParamArray& params, const Hamiltonian& observable, size_t param_group_total,
               DiffMethod diff_method) {
                // An overflowing product of group total and parameter count is refused like any
                // other mismatch. With a 64-bit size_t, 2**63 groups of 2 parameters would wrap to
                // 0 and otherwise match an empty array.
                check_params(self, params, param_group_total, true, kGetGradientsAndExpectationCount,
                             kGetGradientsAndExpectationWarning);
                return self.get_gradients_and_expectation(params.data(), observable, param_group_total, diff_method);
            },
            py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"),
            doc({"@brief Retrieve the gradients of the expectation value and the expectation value itself with "
                 "respect to the parameters.",
                 "@param params the parameter values of all groups", "@param observable the Hamiltonian",
                 "@param param_group_total The total number of parameter groups.",
                 "@param diff_method the differentiation method",
                 "@return the gradients and the expectation value of every group"})
                .c_str())
        .def("display_ansatz", &VQC::display_ansatz,
             doc({"@brief Displays the structure of the ansatz (variational quantum circuit).",
                  "@details Shows the structure and the components of the circuit.", "@return the text shown"})
                 .c_str())
        .def("get_Param_dims", &VQC::get_Param_dims,
             doc({"@brief Retrieves the dimension information of the `Param` object.",
                  "@return the size of every dimension"})
                 .c_str())
        .def("set_Param", py::overload_cast<const std::vector<size_t>&, const std::vector<std::string>&>(&VQC::set_Param),
             py::arg("dim_size_s"), py::arg("dim_label_s"),
             doc({"@brief Sets the dimension sizes and labels for the `Param` object.",
                  "@param dim_size_s the size of every dimension", "@param dim_label_s the label of every dimension"})
                 .c_str())
        .def("set_Param", py::overload_cast<const std::vector<size_t>&>(&VQC::set_Param), py::arg("dim_size_s"),
             doc({"@brief Sets the dimension sizes for the `Param` object.",
                  "@param dim_size_s the size of every dimension"})
                 .c_str())
        .def(
            "Param",
            [](const VQC& self, const std::vector<size_t>& idxs, const std::string& emement_label) {
                // The index is checked before the label, so with both wrong the index error is the
                // one reported.
                check_idxs(self, idxs);
                // An empty label is refused at the point where it would be given to an element.
                // The overload that takes only a label has no such test and passes its string
                // straight to the lookup.
                if (emement_label.empty())
                    throw std::runtime_error(
                        "Error. Ansatzer.Param : Can't set '' as label to a data element in the parameter");
                return self.Param(idxs, emement_label);
            },
            py::arg("idxs"), py::arg("emement_label"),
            doc({"@brief Retrieves the multi-dimensional array indices and associates a label with the corresponding "
                 "parameter.",
                 "@details The parameter array is an N-dimensional array; idxs names one of its elements.",
                 "@param idxs the multi-index of the element", "@param emement_label the label given to the element",
                 "@return the placeholder of the element"})
                .c_str())
        .def(
            "Param",
            [](const VQC& self, const std::vector<size_t>& idxs) {
                check_idxs(self, idxs);
                // A lone argument leads here or to the label form below. pybind11 does not take a
                // str for a vector, so Param([0, 1]) ends here and Param("a") in the next
                // overload.
                return self.Param(idxs);
            },
            py::arg("idxs"),
            doc({"@brief Retrieves the multi-dimensional array indices and associates a label with the corresponding "
                 "parameter.",
                 "@details The parameter array is an N-dimensional array; idxs names one of its elements.",
                 "@param idxs the multi-index of the element", "@return the placeholder of the element"})
                .c_str())
        .def(
            "Param",
            [](const VQC& self, const std::string& emement_label) {
                // Every exception derived from std::exception is replaced, so the caller gets the
                // same text for each of them and the library's own message is dropped. Exceptions
                // of other types pass through unchanged.
                try {
                    return self.Param(emement_label);
                } catch (const std::exception&) {
                    throw std::runtime_error("Error. Ansatzer.Param : not found a data with label '" + emement_label +
                                             "' in the parameter");
                }
            },
            py::arg("emement_label"),
            doc({"@brief Retrieves the multidimensional array index for a variable parameter with a specified label.",
                 "@details The label was given to the element by Param(idxs, emement_label).",
                 "@param emement_label the label of the element", "@return the placeholder of the element"})
                .c_str())
        .def("mutable_parameter_total", &VQC::mutable_parameter_total,
             doc({"@brief Get the total number of mutable parameters.",
                  "@details The number of elements of the parameter array: the length of one parameter set.",
                  "@return the number of mutable parameters"})
                 .c_str())
        .def("qubits", &VQC::qubits, doc({}).c_str());

    // 8. VQCResult
    const std::string at_doc = doc({"@brief Accesses a QCircuit object at a specified index.",
                                    "@details The circuits are arranged over the batch dimensions of the parameter "
                                    "values; idxs is a multi-index over them.",
                                    "@param idxs the multi-index", "@return a copy of the circuit"});
    // Eight texts serve eight overloads: Hamiltonian or Pauli operator, with or without idx_s,
    // with or without shots and model, 2 x 2 x 2. An argument added to one overload has to be
    // described in its own text.
    const std::string ham_doc = doc({"@brief Calculates the expectation value of a given Hamiltonian.",
                                     "@param hamiltonian the Hamiltonian", "@param shots the number of shots",
                                     "@param model the noise model", "@param used_threads the number of threads",
                                     "@param backend \"CPU\" by default, \"GPU\" selectable",
                                     "@return one expectation value per circuit"});
    // The short texts omit shots and model, because those overloads fix both values themselves and
    // Python cannot pass them.
    const std::string ham_short_doc = doc({"@brief Calculates the expectation value of a given Hamiltonian.",
                                           "@param hamiltonian the Hamiltonian",
                                           "@param used_threads the number of threads",
                                           "@param backend \"CPU\" by default, \"GPU\" selectable",
                                           "@return one expectation value per circuit"});
    const std::string pauli_doc = doc({"@brief Calculates the expectation value of a given Pauli operator.",
                                       "@param pauli_operator the Pauli operator", "@param shots the number of shots",
                                       "@param model the noise model", "@param used_threads the number of threads",
                                       "@param backend \"CPU\" by default, \"GPU\" selectable",
                                       "@return one expectation value per circuit"});
    const std::string pauli_short_doc = doc({"@brief Calculates the expectation value of a given Pauli operator.",
                                             "@param pauli_operator the Pauli operator",
                                             "@param used_threads the number of threads",
                                             "@param backend \"CPU\" by default, \"GPU\" selectable",
                                             "@return one expectation value per circuit"});
    const std::string ham_idx_doc =
        doc({"@brief Calculates the expectation value of specific terms in a Hamiltonian.",
             "@param hamiltonian the Hamiltonian", "@param idx_s the multi-index of the circuit",
             "@param shots the number of shots", "@param model the noise model",
             "@param used_threads the number of threads", "@param backend \"CPU\" by default, \"GPU\" selectable",
             "@return the expectation value"});
    const std::string ham_idx_short_doc =
        doc({"@brief Calculates the expectation value of specific terms in a Hamiltonian.",
             "@param hamiltonian the Hamiltonian", "@param idx_s the multi-index of the circuit",
             "@param used_threads the number of threads", "@param backend \"CPU\" by default, \"GPU\" selectable",
             "@return the expectation value"});
    const std::string pauli_idx_doc =
        doc({"@brief Calculates the expectation value of specific terms in a Pauli operator.",
             "@param pauli_operator the Pauli operator", "@param idx_s the multi-index of the circuit",
             "@param shots the number of shots", "@param model the noise model",
             "@param used_threads the number of threads", "@param backend \"CPU\" by default, \"GPU\" selectable",
             "@return the expectation value"});
    const std::string pauli_idx_short_doc =
        doc({"@brief Calculates the expectation value of specific terms in a Pauli operator.",
             "@param pauli_operator the Pauli operator", "@param idx_s the multi-index of the circuit",
             "@param used_threads the number of threads", "@param backend \"CPU\" by default, \"GPU\" selectable",
             "@return the expectation value"});
    using R = AnsatzerResultOld;
    using Idx = std::vector<size_t>;
    // at, qcircuit_at and circuits construct new QCircuit objects for Python. The overloads of the
    // expval methods are told apart by their arguments: (h, 100, model) takes the form with shots,
    // while (h, 8) lacks the required model and takes the short form, so 8 is used_threads and not
    // shots. (h, [0], 100, model) and (h, [0], 8) do the same with an index, since a list does not
    // convert to the integer that the first two forms expect in second place.
    py::class_<R>(m, "VQCResult")
        .def(py::init<>(),
             doc({"@brief Default constructor for the AnsatzerResult class.",
                  "@details The class stores and manages the QCircuit objects that an Ansatzer generates."})
                 .c_str())
        .def("circuits", [](R& r) { return std::vector<QCircuit>(r.circuits()); }, doc({}).c_str())
        .def("at", [](R& r, const Idx& idxs) { return QCircuit(r.at(idxs)); }, py::arg("idxs"), at_doc.c_str())
        .def("qcircuit_at", [](R& r, const Idx& idxs) { return QCircuit(r.at(idxs)); }, py::arg("idxs"),
             at_doc.c_str())
        .def(
            "qprog_at", [](R& r, const Idx& idxs) { return QProg(QCircuit(r.at(idxs))); }, py::arg("idxs"),
            doc({"@brief Accesses a QProg object at a specified index.",
                 "@details A program holding a copy of the circuit at the multi-index.", "@param idxs the multi-index",
                 "@return the program"})
                .c_str())
        .def("expval_at", &R::expval_at, py::arg("idxs"),
             doc({"@brief Calculates the expectation value of a QCircuit object at a specified index."}).c_str())
        .def(
            "expval_hamiltonian",
            [](R& r, const Hamiltonian& h, size_t shots, const NoiseModel& model, size_t used_threads,
               const std::string& backend) { return r.expval_hamiltonian(h, shots, model, used_threads, backend); },
            py::arg("hamiltonian"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
            py::arg("backend") = "CPU", ham_doc.c_str())
        .def(
            "expval_hamiltonian",
            [](R& r, const Hamiltonian& h, size_t used_threads, const std::string& backend) {
                // shots is fixed at 1, and the noise model is a default-constructed one that lives
                // until the call returns. A caller who wants another number of shots has to give a
                // model as well, since the long form has no default for either.
                return r.expval_hamiltonian(h, 1, NoiseModel(), used_threads, backend);
            },
            py::arg("hamiltonian"), py::arg("used_threads") = 4, py::arg("backend") = "CPU", ham_short_doc.c_str())
        .def(
            "expval_pauli_operator",
            [](R& r, const PauliOperator& p, size_t shots, const NoiseModel& model, size_t used_threads,
               const std::string& backend) { return r.expval_pauli_operator(p, shots, model, used_threads, backend); },
            py::arg("pauli_operator"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
            py::arg("backend") = "CPU", pauli_doc.c_str())
        .def(
            "expval_pauli_operator",
            [](R& r, const PauliOperator& p, size_t used_threads, const std::string& backend) {
                // The order follows the long form: operator, shots, model, threads, backend. shots
                // and used_threads are both size_t, so the compiler would accept them swapped.
                return r.expval_pauli_operator(p, 1, NoiseModel(), used_threads, backend);
            },
            py::arg("pauli_operator"), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
            pauli_short_doc.c_str())
        .def(
            "expval_hamiltonian",
            [](R& r, const Hamiltonian& h, const Idx& idx_s, size_t shots, const NoiseModel& model,
               size_t used_threads, const std::string& backend) {
                // idx_s goes to the library as given; check_idxs belongs to the parameter array of
                // an Ansatzer and is not used for circuit indices.
                return r.expval_hamiltonian(h, idx_s, shots, model, used_threads, backend);
            },
            py::arg("hamiltonian"), py::arg("idx_s"), py::arg("shots"), py::arg("model"), py::arg("used_threads") = 4,
            py::arg("backend") = "CPU", ham_idx_doc.c_str())
        .def(
            "expval_hamiltonian",
            [](R& r, const Hamiltonian& h, const Idx& idx_s, size_t used_threads, const std::string& backend) {
                // The integer after the index is used_threads: (h, [0], 8, "GPU") passes 8 threads
                // and the backend "GPU", with shots still 1.
                return r.expval_hamiltonian(h, idx_s, 1, NoiseModel(), used_threads, backend);
            },
            py::arg("hamiltonian"), py::arg("idx_s"), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
            ham_idx_short_doc.c_str())
        .def(
            "expval_pauli_operator",
            [](R& r, const PauliOperator& p, const Idx& idx_s, size_t shots, const NoiseModel& model,
               size_t used_threads, const std::string& backend) {
                return r.expval_pauli_operator(p, idx_s, shots, model, used_threads, backend);
            },
            py::arg("pauli_operator"), py::arg("idx_s"), py::arg("shots"), py::arg("model"),
            py::arg("used_threads") = 4, py::arg("backend") = "CPU", pauli_idx_doc.c_str())
        .def(
            "expval_pauli_operator",
            [](R& r, const PauliOperator& p, const Idx& idx_s, size_t used_threads, const std::string& backend) {
                // The same fixed pair, 1 and NoiseModel(), stands in all four short forms; a
                // change of these values has to be made in each of them.
                return r.expval_pauli_operator(p, idx_s, 1, NoiseModel(), used_threads, backend);
            },
            py::arg("pauli_operator"), py::arg("idx_s"), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
            pauli_idx_short_doc.c_str());

    // 9. ParamExpression
    using PE = ParamExpression;
    // The value is computed and read in two steps: calculate_expression_val returns None, and
    // get_expression_val then reads the value, so the order matters. For 2.0 * e Python's float
    // declines, and __rmul__ gets e with 2.0, so the lambda computes e * 2.0 with the expression
    // on the left; __radd__ works likewise. Subtraction is not bound: a difference is written a +
    // b * -1.0.
    py::class_<PE>(m, "ParamExpression")
        .def(py::init<>())
        .def(py::init<const PE&>())
        .def("calculate_expression_val", [](PE& e) { e.calculate_expression_val(); },
             doc({"@brief Calculate the value of the expression. Please obtain the result using Interface "
                  "get_expression_val."},
                 16)
                 .c_str())
        .def("get_expression_val", py::overload_cast<>(&PE::get_expression_val, py::const_),
             doc({"@brief Obtain the val of the expression. Before using the interface ,please using interface "
                  "calculate_expression_val firstly."},
                 16)
                 .c_str())
        .def("calculate_gradient_val", [](PE& e, double g) { e.calculate_gradient_val(g); },
             doc({"@brief Calculate the gradient value of the expression on its placeholders."}, 16).c_str())
        .def("__str__", [](const PE& e) { return e.to_string(); })
        .def("__add__", [](const PE& a, const PE& b) { return a + b; })
        .def("__add__", [](const PE& a, double b) { return a + b; })
        .def("__radd__", [](const PE& a, double b) { return a + b; })
        .def("__mul__", [](const PE& a, const PE& b) { return a * b; })
        .def("__mul__", [](const PE& a, double b) { return a * b; })
        .def("__rmul__", [](const PE& a, double b) { return a * b; });
}
