// Measurements, circuits and programs of vantrel3.core: building them with
// <<, their TarvikIR text and their picture.
#include <pybind11/stl.h>

#include <sstream>
#include <string>
#include <vector>

#include "Visualization/DrawQProg.h"
#include "../ReleasedCall.h"
#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

// Exposes measurements, circuits and programs to Python, created as classes first and given their
// methods in a second call. Gates and circuits can be appended to a circuit, and a program also
// takes measurements and other programs. An append changes the left operand and hands the same
// Python object back. Text and pictures are made from the object as it stands, and the circuit's
// unitary is computed on a private copy with the GIL released.
QMeasureClass pybind_qmeasure(py::module_& m) {
    return QMeasureClass(m, "QMeasure", "Measurement of one qubit into one classical bit.");
}

QCircuitClass pybind_qcircuit(py::module_& m) {
    return QCircuitClass(m, "QCircuit", "An ordered list of gates and nested circuits.");
}

// The Python name matters to other bindings: the transpiler looks up this class as the attribute
// QProg of the module to add a method to it.
QProgClass pybind_qprog(py::module_& m) {
    return QProgClass(m, "QProg", "A quantum program: gates, circuits, measurements and nested programs.");
}

namespace {

// The drawing comes from the stream operator, so T needs an operator<< for std::ostream. The str()
// and picture() methods of circuits and programs share this path.
template <class T> std::string picture(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

std::string measure_text(const QMeasure& measure) {
    // ir_str takes two variables besides its result. They start at 0 for each call and are dropped
    // afterwards, since only the text is returned.
    size_t max_qubit = 0, max_cbit = 0;
    return measure.ir_str(max_qubit, max_cbit);
}

} // namespace

// Appending a circuit to a circuit, or a program to a program, copies the right operand first, so
// c << c does not read the list that it is extending. The reference policy makes pybind11 find the
// existing Python object for the returned self instead of owning another. The circuit's matrix
// method takes its argument by value, and that copy is what the computation reads without the GIL.
// len() counts the direct entries of operations, not the flat gates.
void pybind_program_methods(py::module_& m, QMeasureClass& measure, QCircuitClass& circuit, QProgClass& prog) {
    // Python passes plain integers, which are wrapped into Qubit and CBit here. pybind11 refuses a
    // negative number for size_t with a TypeError.
    measure
        .def(py::init([](size_t qubit, size_t cbit) { return QMeasure(Qubit(qubit), CBit(cbit)); }),
             py::arg("qubit"), py::arg("cbit"))
        .def("qubit", &QMeasure::get_qubit)
        .def("cbit", [](const QMeasure& q) { return q.get_cbit().index; })
        .def("tarvikir", &measure_text)
        .def("__str__", &measure_text);
    // A circuit serves wherever a program is asked for.
    py::implicitly_convertible<QCircuit, QProg>();
    m.def("measure", [](size_t qubit, size_t cbit) { return QMeasure(Qubit(qubit), CBit(cbit)); }, py::arg("qubit"),
          py::arg("cbit"), "Measurement of the qubit into the classical bit.");

    // `<<` appends a copy and returns the same Python object, so chains read
    // as in C++: c << H(0) << CNOT(0, 1).
    circuit.def(py::init<>())
        .def(py::init<size_t>(), py::arg("qubit_total"), "A circuit whose register holds qubits 0 .. n-1.")
        .def(py::init<const QCircuit&>(), py::arg("other"), "A copy.")
        .def("__lshift__", [](QCircuit& self, const QGate& g) -> QCircuit& { return self << g; },
             py::arg("gate"), py::return_value_policy::reference)
        .def("__lshift__", [](QCircuit& self, const QCircuit& c) -> QCircuit& { return self << QCircuit(c); },
             py::arg("circuit"), py::return_value_policy::reference)
        .def_readonly("name", &QCircuit::name)
        .def("qubits", &QCircuit::qubits)
        .def("gate_operations", &QCircuit::gate_operations, py::arg("two_qubit_only") = false,
             "The flat gate list, daggers and controls applied.")
        .def("depth", &QCircuit::depth, py::arg("two_qubit_only") = false)
        .def("count_ops", &QCircuit::count_ops, py::arg("two_qubit_only") = false)
        .def("dagger", &QCircuit::dagger, "A daggered copy.")
        .def("control", &QCircuit::control, py::arg("controls"), "A copy controlled by the qubits.")
        .def("matrix",
             [](QCircuit c) { return matrix_to_numpy(released_call([&] { return c.matrix(); })); },
             "The circuit's unitary (one simulation per basis state; at most 14 qubits).")
        .def("tarvikir", &QCircuit::tarvikir, py::arg("precision") = 8, "The circuit as TarvikIR text.")
        .def("__len__", [](const QCircuit& c) { return c.operations.size(); })
        .def("picture", &picture<QCircuit>, "The circuit drawn as a text picture.")
        .def("__str__", &picture<QCircuit>, "The circuit drawn as a text picture.")
        .def("__copy__", [](const QCircuit& c) { return QCircuit(c); })
        .def("__deepcopy__", [](const QCircuit& c, py::dict) { return QCircuit(c); }, py::arg("memo"));

    // The constructor from a QCircuit is what the implicit conversion above calls, so removing it
    // would stop circuits from being accepted as programs. In prog << circuit the circuit overload
    // still wins, because pybind11 tries all overloads without conversions first. The text
    // constructor needs both arguments, as the same string may be IR text or a file name;
    // from_tarvikir fixes the choice to text.
    prog.def(py::init<>())
        .def(py::init<size_t>(), py::arg("qubit_total"), "A program whose register holds qubits 0 .. n-1.")
        .def(py::init<const QCircuit&>(), py::arg("circuit"), "A program holding the circuit.")
        .def(py::init<const QProg&>(), py::arg("other"), "A copy.")
        .def(py::init<std::string, bool>(), py::arg("text"), py::arg("is_file"),
             "A program read from TarvikIR: the text itself, or the file it names when is_file is true.")
        .def_static("from_tarvikir", [](const std::string& text) { return QProg(text, false); }, py::arg("text"),
                    "A program read from TarvikIR text.")
        .def("__lshift__", [](QProg& self, const QGate& g) -> QProg& { return self << g; }, py::arg("gate"),
             py::return_value_policy::reference)
        .def("__lshift__", [](QProg& self, const QCircuit& c) -> QProg& { return self << c; }, py::arg("circuit"),
             py::return_value_policy::reference)
        .def("__lshift__", [](QProg& self, const QMeasure& q) -> QProg& { return self << q; }, py::arg("measure"),
             py::return_value_policy::reference)
        .def("__lshift__", [](QProg& self, const QProg& p) -> QProg& { return self << QProg(p); }, py::arg("prog"),
             py::return_value_policy::reference)
        .def_readonly("name", &QProg::name)
        .def("qubits", &QProg::qubits)
        .def("cbits", &QProg::cbits)
        .def("measure_qubits", &QProg::measure_qubits)
        .def("gate_operations", &QProg::gate_operations, py::arg("two_qubit_only") = false)
        .def("depth", &QProg::depth, py::arg("two_qubit_only") = false)
        .def("count_ops", &QProg::count_ops, py::arg("two_qubit_only") = false)
        .def("to_circuit", &QProg::to_circuit)
        .def("tarvikir", &QProg::tarvikir, py::arg("precision") = 8, "The program as TarvikIR text.")
        .def("picture", &picture<QProg>, "The program drawn as a text picture.")
        .def("__str__", &picture<QProg>, "The program drawn as a text picture.")
        .def("__copy__", [](const QProg& p) { return QProg(p); })
        .def("__deepcopy__", [](const QProg& p, py::dict) { return QProg(p); }, py::arg("memo"));
}

} // namespace Vantrel3::python
