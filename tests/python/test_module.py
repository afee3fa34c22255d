import numpy as np
import pytest

import vantrel3
from vantrel3 import ansatzer as az
from vantrel3 import core

TYPES = ["Parameter", "ResGradients", "ResNGradients", "DiffMethod", "ResGradientsAndExpectation",
         "ResNResGradientsAndExpectation", "Ansatzer", "VQCResult", "ParamExpression"]


def test_module_attributes():
    assert az.__doc__ is None
    for name in TYPES:
        assert getattr(az, name).__qualname__ == name
        assert getattr(az, name).__module__ == "vantrel3.ansatzer"
    assert az.ADJOINT_DIFF is az.DiffMethod.ADJOINT_DIFF
    functions = [n for n in dir(az) if not n.startswith("_") and n not in TYPES and n != "ADJOINT_DIFF"]
    assert functions == []
    for name in ("QGate", "QCircuit", "QProg", "VariationalQuantumGate", "Hamiltonian", "PauliOperator", "NoiseModel"):
        assert getattr(core, name).__module__ == "vantrel3.core"
    assert vantrel3.ansatzer is az and vantrel3.core is core


def test_the_module_refuses_other_interpreters():
    with open(az.__file__, "rb") as f:
        binary = f.read()
    assert (b"Python version mismatch: module was compiled for Python %s, but the interpreter version is "
            b"incompatible: %s.") in binary


def test_signatures_follow_the_registration_order():
    # Classes registered after a method show their C++ names in its signature.
    assert az.Ansatzer.__call__.__doc__.startswith(
        "__call__(self: vantrel3.ansatzer.Ansatzer, params: numpy.ndarray[numpy.float64]) -> "
        "Vantrel3::AnsatzerResultOld")
    assert "-> Vantrel3::VQCParamSystem::ParamExpression" in az.Ansatzer.Param.__doc__
    assert "observable: vantrel3.core.Hamiltonian, diff_method: vantrel3.ansatzer.DiffMethod" in (
        az.Ansatzer.get_gradients.__doc__)
    assert "hamiltonian: vantrel3.core.Hamiltonian, shots: int, model: vantrel3.core.NoiseModel, " \
           "used_threads: int = 4, backend: str = 'CPU'" in az.VQCResult.expval_hamiltonian.__doc__


@pytest.mark.parametrize("method, first_line, trailing", [
    (az.Ansatzer.__init__, "@brief Constructs a new instance of the VariationalQuantumCircuit class.", 12),
    (az.Ansatzer.get_gradients_and_expectation, "@brief Retrieve the gradients of the expectation value and the "
     "expectation value itself with respect to the parameters.", 12),
    (az.ResGradients.at, "@brief Get a gradient value", 12),
    (az.ResNResGradientsAndExpectation.at, "@brief Pass in N sets of parameters", 13),
    (az.ParamExpression.calculate_expression_val, "@brief Calculate the value of the expression. Please obtain the "
     "result using Interface get_expression_val.", 16),
    (az.VQCResult.expval_at, "@brief Calculates the expectation value of a QCircuit object at a specified index.", 12),
])
def test_docstring_layout(method, first_line, trailing):
    # Each registered docstring begins with a line break and ends with one
    # followed by the indentation blanks; pybind11 adds its signature around it.
    doc = method.__doc__
    assert "\n\n\n" + first_line in doc
    assert doc.endswith("\n" + " " * trailing + "\n")
    # Every line of the registered text begins with its tag, without the
    # source's indentation.
    indented = [line for line in doc.split("\n") if line.strip() and line[0] == " "]
    assert not indented, indented


def test_blank_docstrings():
    assert az.Ansatzer.qubits.__doc__ == "qubits(self: vantrel3.ansatzer.Ansatzer) -> list[int]\n\n\n" + " " * 12 + "\n"
    assert az.VQCResult.circuits.__doc__.endswith("-> list[vantrel3.core.QCircuit]\n\n\n" + " " * 12 + "\n")


def test_classes_can_be_subclassed():
    class Mine(az.Ansatzer):
        pass

    m = Mine()
    m.set_Param([1])
    assert m.mutable_parameter_total() == 1
    assert not hasattr(m, "__dict__") or isinstance(m, Mine)


def test_error_translation(ry_grid, z0):
    r = ry_grid.get_gradients(np.zeros(6), z0, az.ADJOINT_DIFF)
    with pytest.raises(RuntimeError) as err:  # the library's IndexOutOfBoundsException
        r.at([5, 0])
    assert str(err.value) == "std::exception"
    with pytest.raises(IndexError):  # std::out_of_range
        r.at(10)
    with pytest.raises(RuntimeError, match="Parameter: Error dim out range|dim"):
        ry_grid.set_Param([2, 0, 3])
    assert ry_grid.get_Param_dims() == [2, 3]


def test_none_for_a_class_argument_matches_no_overload(rx_ansatz):
    with pytest.raises(TypeError):
        rx_ansatz.get_gradients(np.zeros(1), None, az.ADJOINT_DIFF)
    with pytest.raises(TypeError):
        az.ParamExpression(None)
