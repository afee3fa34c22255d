"""Bad values through the Python entries: clear errors, never a silent change of meaning."""
import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core


def test_complex_matrix_is_not_decomposed_without_its_imaginary_part():
    y = np.array([[0, -1j], [1j, 0]])
    with pytest.raises(ValueError, match="imaginary part"):
        core.PauliOperator(y)
    # A complex dtype with zero imaginary parts is the real matrix.
    x = core.PauliOperator(np.array([[0, 1], [1, 0]], dtype=complex))
    assert x.to_string_without_I(False) == core.PauliOperator(np.array([[0.0, 1.0], [1.0, 0.0]])).to_string_without_I(False)


def test_pauli_tuple_letters_and_qubits_must_pair_up():
    for letters, qubits in (("XZ", [0]), ("X", [0, 1])):
        with pytest.raises(IndexError, match=f'"{letters}" has {len(letters)} letters but {len(qubits)} qubits'):
            core.PauliOperator([(letters, qubits, 1.0)])


@pytest.mark.parametrize("qubit, text", [
    (33, "run: not enough memory for 2^34 amplitudes"),
    (2**63, "run: qubit 9223372036854775808 is beyond the largest a state vector can hold, 61"),
    (2**64 - 1, "run: qubit 18446744073709551615 is beyond the largest a state vector can hold, 61"),
])
def test_runs_too_large_for_memory_say_so(qubit, text):
    prog = core.QProg()
    prog << core.H(qubit)
    with pytest.raises(RuntimeError) as err:
        core.CPUQVM().run(prog, 1)
    assert str(err.value) == text


def test_empty_expression_is_refused_by_the_parameter_rule(rx_ansatz):
    x = rx_ansatz.Param([0])
    for combine in (lambda: x + az.ParamExpression(), lambda: x * az.ParamExpression()):
        with pytest.raises(RuntimeError) as err:
            combine()
        assert str(err.value) == "parameter must same."
