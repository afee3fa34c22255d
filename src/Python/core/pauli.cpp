// Pauli operators and Hamiltonians of vantrel3.core: made from their text,
// dictionary and list forms, with their algebra, text forms, dense matrices
// and expectation values over programs.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Pauli/PauliExpectation.h"
#include "Pauli/PauliMatrix.h"
#include "../ReleasedCall.h"
#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

// Gives Python its Pauli sums and observables. The class objects are created first and returned as
// handles, and a later call attaches their methods. One template fills both classes with the same
// constructors, text forms and operators, and reaches the operator inside either of them through a
// pair of overloads. Python data is checked and copied into C++ values while the GIL is held;
// decompositions, dense matrices and expectation values then run without it, and the results
// become Python objects once it is back.
PauliOperatorClass pybind_pauli_operator(py::module_& m) {
    return PauliOperatorClass(m, "PauliOperator", "A sum of Pauli terms with complex coefficients.");
}

HamiltonianClass pybind_hamiltonian(py::module_& m) {
    return HamiltonianClass(m, "Hamiltonian", "An observable: one Pauli operator.");
}

namespace {

using Complex = std::complex<double>;
using Dict = std::unordered_map<std::string, Complex>;
using Tuples = std::vector<PauliOperator::PositionalTuple>;

const PauliOperator& paulis_of(const PauliOperator& op) { return op; }
const PauliOperator& paulis_of(const Hamiltonian& h) { return h.paulis(); }

// Integers and other real types arrive here already converted to contiguous doubles, which the two
// array flags ask for. The number of dimensions and the finiteness of the entries are tested;
// squareness is not tested here.
PauliRealMatrix real_matrix(py::array_t<double, py::array::c_style | py::array::forcecast> a) {
    if (a.ndim() != 2) throw std::runtime_error("PauliOperator : the matrix must have two dimensions");
    PauliRealMatrix out(a.shape(0), a.shape(1));
    // This accessor skips index checks on each read, so the loops must stay within a.shape(0) and
    // a.shape(1). It reads numpy's memory, which is why the copy into out is made while the GIL is
    // held.
    auto v = a.unchecked<2>();
    for (py::ssize_t r = 0; r < a.shape(0); ++r)
        for (py::ssize_t c = 0; c < a.shape(1); ++c) {
            // numpy reads None as nan: a decomposition of it would be all nan.
            if (!std::isfinite(v(r, c)))
                throw py::value_error("PauliOperator : the matrix has an entry that is not a finite number");
            out(r, c) = v(r, c);
        }
    return out;
}

// Any quote character selects the dictionary form; without one the whole text is the key of a
// single term. So X0 Z1 becomes one term with coefficient 1, while {'X0': 0.5} reaches the
// dictionary parser as 'X0': 0.5.
PauliOperator from_text(const std::string& text) {
    // Dictionary text: quoted keys, optionally inside braces.
    if (text.find_first_of("'\"") != std::string::npos) {
        // Neither search can come back as npos: the text holds at least one quote, which is not a
        // blank. Both indexes used below are therefore valid.
        const auto first = text.find_first_not_of(" \t\r\n");
        const auto last = text.find_last_not_of(" \t\r\n");
        // Braces are stripped only as a pair. For {'X0': 0.5} first is 0 and last is 10, so
        // substr(1, 9) keeps the nine characters between them. The quote lies between the braces,
        // so the length is at least 1.
        if (text[first] == '{' && text[last] == '}') return PauliOperator::from_dict_str(text.substr(first + 1, last - first - 1));
        return PauliOperator::from_dict_str(text);
    }
    return PauliOperator(Dict{{text, Complex(1.0, 0.0)}});
}

// Constructors, text forms, algebra and conversions shared by both classes.
template <class T> void define_common(py::class_<T>& c) {
    // Overloads are tried in the order of registration, first without conversions and then with
    // them. The two list forms read their strings differently, and the presence of the third
    // argument decides: X0 Z1 belongs to the form without reverse, XZI to the form with it, even
    // when reverse is False. The matrix overload takes a plain py::array so that its body sees the
    // original dtype. In the operators, is_operator makes Python receive NotImplemented for an
    // operand that fits no overload.
    c.def(py::init<>())
        .def(py::init([](const std::string& text) { return T(from_text(text)); }), py::arg("text"),
             "From text: one term with coefficient 1 ('X0 Z1'), or a dictionary text "
             "(\"'X0 Z1': 0.5, 'Y2': 1\", braces allowed).")
        .def(py::init<const Dict&>(), py::arg("terms"), "Terms from a dict: {'X0 Z1': 0.5, 'Y2': 1j}.")
        .def(py::init<const std::vector<std::string>&, const std::vector<Complex>&>(), py::arg("strings"),
             py::arg("coefs"), "Terms from their texts ('X0 Z1') and coefficients.")
        .def(py::init<const std::vector<std::string>&, const std::vector<Complex>&, bool>(), py::arg("strings"),
             py::arg("coefs"), py::arg("reverse"),
             "Terms from letter strings ('XZI': letter j on qubit j, or on the last qubit first when reverse is "
             "true) and coefficients.")
        .def(py::init<const Tuples&>(), py::arg("tuples"),
             "Terms from (letters, qubits, coefficient) tuples: [('XZ', [0, 3], 0.5)].")
        .def(py::init([](py::array a) {
                 // Converting a complex matrix to doubles would drop its imaginary
                 // part silently, and the decomposition would be of another matrix.
                 if (a.dtype().kind() == 'c') {
                     // numpy's any counts nan as true, so a nan imaginary part is refused as well.
                     // A complex array whose imaginary parts are all zero goes on with its real
                     // part.
                     if (py::module_::import("numpy").attr("any")(a.attr("imag")).cast<bool>())
                         throw py::value_error(
                             "PauliOperator : the matrix has entries with an imaginary part; only real matrices "
                             "are decomposed");
                     a = a.attr("real");
                 }
                 // ensure() gives an empty handle, not an exception, when numpy
                 // cannot convert the entries (text, objects that are no numbers).
                 auto real = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
                 if (!real)
                     throw py::type_error("PauliOperator : the matrix entries must be real numbers, not " +
                                          py::str(a.dtype()).cast<std::string>());
                 // The copy is finished before the GIL is released, and the lambda below touches
                 // matrix alone, no Python object.
                 const PauliRealMatrix matrix = real_matrix(std::move(real));
                 return released_reading(nullptr, [&] { return T(matrix); });
             }),
             py::arg("matrix"), "The Pauli decomposition of a real 2^n x 2^n matrix.")
        .def("to_string", [](const T& x, bool with_I, bool reverse) {
                 return with_I ? x.to_string_with_I(reverse) : x.to_string_without_I(reverse);
             },
             py::arg("with_I") = false, py::arg("reverse") = false)
        .def("to_string_with_I", [](const T& x, bool reverse) { return x.to_string_with_I(reverse); },
             py::arg("reverse") = false)
        .def("to_string_without_I", [](const T& x, bool reverse) { return x.to_string_without_I(reverse); },
             py::arg("reverse") = false)
        .def("data_dict_str",
             [](const T& x, bool complex_coef, bool double_quote) {
                 return paulis_of(x).data_dict_str(complex_coef, double_quote);
             },
             py::arg("complex_coef") = true, py::arg("double_quote") = true,
             "The dictionary text that the text constructor and from_dict_str read back.")
        .def("data_dict", [](const T& x) { return paulis_of(x).data_dict_complex_coeff(); })
        .def("__str__", [](const T& x) { return x.to_string_without_I(false); })
        .def("__repr__", [](const T& x) { return paulis_of(x).data_dict_str(true, false); })
        .def("to_dict", [](const T& x) { return paulis_of(x).data_dict_complex_coeff(); },
             "{Pauli text: coefficient}.")
        .def("to_list", [](const T& x) { return paulis_of(x).data_3tuple_list_complex_coeff(); },
             "[(letters, qubits, coefficient)].")
        .def("matrix",
             [](const T& x) {
                 // op is a copy taken under the GIL, so a change to x from another Python thread
                 // cannot reach the running computation.
                 const PauliOperator op = paulis_of(x);
                 // Building the numpy array needs the GIL, so it happens outside the lambda, after
                 // released_reading has returned.
                 return matrix_to_numpy(released_reading(nullptr, [&] { return transPauliOperatorToMatrix(op); }));
             },
             "The dense matrix over qubits 0 .. max (bit q of a basis index is qubit q).")
        .def("__add__", [](const T& a, const T& b) { return T(a + b); }, py::is_operator())
        .def("__add__", [](const T& a, Complex z) { return T(a + z); }, py::is_operator())
        .def("__radd__", [](const T& a, Complex z) { return T(a + z); }, py::is_operator())
        .def("__sub__", [](const T& a, const T& b) { return T(a - b); }, py::is_operator())
        .def("__sub__", [](const T& a, Complex z) { return T(a - z); }, py::is_operator())
        .def("__mul__", [](const T& a, const T& b) { return T(a * b); }, py::is_operator())
        .def("__mul__", [](const T& a, Complex z) { return T(a * z); }, py::is_operator())
        .def("__rmul__", [](const T& a, Complex z) { return T(a * z); }, py::is_operator())
        .def("__truediv__", [](const T& a, Complex z) { return T(a / z); }, py::is_operator())
        .def("__neg__", [](const T& a) { return T(-a); }, py::is_operator())
        .def("__xor__", [](const T& a, const T& b) { return T(a ^ b); }, py::is_operator(),
             "Tensor product: b acts on the qubits after a's.")
        .def("__eq__", [](const T& a, const T& b) { return a == b; }, py::is_operator())
        .def("__len__", [](const T& x) { return paulis_of(x).slot_terms().size(); }, "The number of terms.")
        .def("__copy__", [](const T& x) { return T(x); })
        .def("__deepcopy__", [](const T& x, py::dict) { return T(x); }, py::arg("memo"));
}

} // namespace

// Both class handles must exist already, and NoiseModel must be registered by now: pybind11 turns
// the default NoiseModel() into a Python object while m.def runs, not at the first call.
void pybind_pauli_methods(py::module_& m, PauliOperatorClass& op, HamiltonianClass& h) {
    define_common(op);
    op.def("max_qbit_idx", &PauliOperator::max_qbit_idx)
        .def_static("from_dict_str", &PauliOperator::from_dict_str, py::arg("text"));
    define_common(h);
    // The implicit conversion registered below works by calling the Python class with the
    // operator, so it depends on this constructor.
    h.def(py::init<const PauliOperator&>(), py::arg("paulis"))
        .def("paulis", [](const Hamiltonian& x) { return x.paulis(); }, "A copy of the Pauli operator.");
    // An operator serves wherever an observable is asked for.
    py::implicitly_convertible<PauliOperator, Hamiltonian>();

    // Arguments are copied while the GIL is held; the computation runs without it.
    m.def("expval_pauli_operator",
          [](QProg prog, PauliOperator op, size_t shots, NoiseModel model, size_t used_threads, std::string backend) {
              // The lambda captures by reference, which holds because released_call returns before
              // the parameters go out of scope. Moving from model and backend gives up their
              // contents, so the body is meant to run once per call.
              return released_call([&] {
                  return expval_pauli_operator(prog, op, shots, std::move(model), used_threads, std::move(backend));
              });
          },
          py::arg("prog"), py::arg("pauli_operator"),
          py::arg("shots") = 1, py::arg("model") = NoiseModel(), py::arg("used_threads") = 4,
          py::arg("backend") = "CPU", "Expectation value of the operator in the state the program prepares.");
    m.def("expval_hamiltonian",
          [](QProg prog, Hamiltonian h, size_t shots, NoiseModel model, size_t used_threads, std::string backend) {
              // h may have come from a PauliOperator through the implicit conversion above, and
              // prog from a QCircuit through the one registered with the programs.
              return released_call([&] {
                  return expval_hamiltonian(prog, h, shots, std::move(model), used_threads, std::move(backend));
              });
          },
          py::arg("prog"), py::arg("hamiltonian"), py::arg("shots") = 1,
          py::arg("model") = NoiseModel(), py::arg("used_threads") = 4, py::arg("backend") = "CPU",
          "Expectation value of the Hamiltonian in the state the program prepares.");
}

} // namespace Vantrel3::python
