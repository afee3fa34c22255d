import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core

IDX_EMPTY = "Error. Ansatzer.Param : idxs shouldn't be without data."
IDX_DIMS = "Error. Ansatzer.Param : the dims of idxs should be same with the parameter."
LABEL_EMPTY = "Error. Ansatzer.Param : Can't set '' as label to a data element in the parameter"


def idx_range(i):
    return f"Error. Ansatzer.Param : the {i}th idx out of the range of the parameter's {i}th dim .Please check."


@pytest.mark.parametrize("dims, args, text", [
    ([], ([],), IDX_EMPTY),
    ([3], ([],), IDX_EMPTY),
    ([3], ([0, 0],), IDX_DIMS),
    ([3], ([3],), idx_range(0)),
    ([2, 3], ([0, 5], ""), idx_range(1)),
    ([2, 3], ([2, 5], "a"), idx_range(0)),
    ([2, 3], ([0, 1], ""), LABEL_EMPTY),
    ([2, 3], ("nobody",), "Error. Ansatzer.Param : not found a data with label 'nobody' in the parameter"),
    ([2, 3], ("",), "Error. Ansatzer.Param : not found a data with label '' in the parameter"),
])
def test_param_checks_with_exact_texts(dims, args, text):
    a = az.Ansatzer()
    if dims:
        a.set_Param(dims)
    with pytest.raises(RuntimeError) as err:
        a.Param(*args)
    assert str(err.value) == text
    assert a.get_Param_dims() == dims


def test_param_labels_and_lookup():
    a = az.Ansatzer()
    a.set_Param([2, 3], ["layer", "qubit"])
    assert a.get_Param_dims() == [2, 3]
    assert a.mutable_parameter_total() == 6
    x = a.Param([1, 2], "theta")
    assert str(x) == str(a.Param("theta")) == str(a.Param([1, 2]))
    # Keywords select the registrations by name.
    assert str(a.Param(idxs=[0, 1], emement_label="phi")) == str(a.Param(emement_label="phi"))
    with pytest.raises(TypeError):
        a.Param([-1, 0])


def test_lshift_returns_a_new_object_over_the_same_ansatz():
    a = az.Ansatzer()
    b = a << core.H(0)
    assert b is not a and isinstance(b, az.Ansatzer)
    b << core.RX(1, 0.5)
    text = a.display_ansatz()
    assert "H q[0]" in text and "RX q[1]" in text
    b.set_Param([4])
    assert a.mutable_parameter_total() == b.mutable_parameter_total() == 4
    c = core.QCircuit()
    c << core.CNOT(0, 2)
    a << c
    assert a.qubits() == b.qubits() == [0, 1, 2]


def test_display_ansatz_text(capfd):
    a = az.Ansatzer()
    a.set_Param([2])
    a << core.H(0) << core.RY(0, a.Param([0]) * 2.0 + a.Param([1])) << core.CNOT(0, 1)
    text = a.display_ansatz()
    assert capfd.readouterr().out.startswith(text)
    assert "RY q[0],((2*Param([0])+Param([1])))" in text


@pytest.mark.parametrize("arg, expected", [
    ((), True), ((True,), True), ((np.bool_(False),), False), ((0,), False), ((None,), False)])
def test_pre_split_conversions(arg, expected, z0):
    a = az.Ansatzer(*arg)
    a.set_Param([1])
    a << core.RX(0, a.Param([0]))
    # Both settings compute the same gradients.
    assert a.get_gradients(np.array([0.4]), z0, az.ADJOINT_DIFF).gradients() == pytest.approx([-np.sin(0.4)])


def test_pre_split_refuses_a_string():
    with pytest.raises(TypeError):
        az.Ansatzer("yes")


def test_keyword_arguments_and_type_errors(rx_ansatz, z0):
    r = rx_ansatz.get_gradients(params=np.array([0.2]), observable=z0, diff_method=az.ADJOINT_DIFF)
    assert len(r) == 1
    r = rx_ansatz.get_gradients(np.array([0.2, 0.3]), z0, param_group_total=2, diff_method=az.DiffMethod.ADJOINT_DIFF)
    assert isinstance(r, az.ResNGradients)
    for bad in (lambda: rx_ansatz.get_gradients(np.array([0.2]), z0, -1, az.ADJOINT_DIFF),
                lambda: rx_ansatz.get_gradients(np.array([0.2]), z0, 2.0, az.ADJOINT_DIFF),
                lambda: rx_ansatz.get_gradients(np.array([0.2]), None, az.ADJOINT_DIFF),
                lambda: rx_ansatz.get_gradients(np.array(["a"]), z0, az.ADJOINT_DIFF),
                lambda: rx_ansatz.get_gradients(np.array([0.2]), z0, 1)):
        with pytest.raises(TypeError):
            bad()


def test_pauli_operator_serves_as_observable(rx_ansatz):
    r = rx_ansatz.get_gradients(np.array([0.7]), core.PauliOperator({"Z0": 2.0}), az.ADJOINT_DIFF)
    assert r.gradients() == pytest.approx([-2 * np.sin(0.7)])


CALL_SIZE = ("Ansatzer.__call__ : total of params should be same with total of parameter sets times total of "
             "parameter which self used.")


def test_call_makes_one_circuit_per_set(ry_grid):
    sets = np.arange(24.0).reshape(2, 2, 2, 3) / 10
    res = ry_grid(sets)
    assert len(res.circuits()) == 4
    gates = res.at([1, 0]).gate_operations()
    assert [g.parameters()[0] for g in gates] == pytest.approx(sets[1, 0].ravel())
    assert len(ry_grid(np.zeros((2, 3))).circuits()) == 1


@pytest.mark.parametrize("shape", [(5,), (2, 2), (2, 5), (3, 2, 2), (0, 3), (1, 7)])
def test_call_refuses_arrays_not_holding_whole_sets(ry_grid, shape):
    # Too few values would be read past the end of the array. Fewer
    # dimensions than the parameter array has is the operation's own error.
    with pytest.raises((RuntimeError, IndexError)) as err:
        ry_grid(np.zeros(shape))
    if len(shape) >= 2:
        assert str(err.value) == CALL_SIZE


def test_call_with_empty_batch(ry_grid):
    assert ry_grid(np.zeros((0, 2, 3))).circuits() == []


def test_append_with_placeholder_map(z0):
    sub = az.Ansatzer()
    sub.set_Param([1])
    sub << core.RX(0, sub.Param([0]) * 2.0)
    main = az.Ansatzer()
    main.set_Param([2])
    out = main.append(sub, [(sub.Param([0]), main.Param([1]))])
    assert out is not main
    r = main.get_gradients(np.array([0.0, 0.3]), z0, az.ADJOINT_DIFF)
    assert r.gradients() == pytest.approx([0.0, -2 * np.sin(0.6)])
    assert sub.mutable_parameter_total() == 1 and "Param([0])" in sub.display_ansatz()
    with pytest.raises(TypeError):
        main.append(sub, [(sub.Param([0]), main.Param([1]), main.Param([0]))])
    with pytest.raises(RuntimeError, match="Should set all placeholders of subvqc"):
        main.append(sub, [])
    with pytest.raises(RuntimeError, match="should be at left"):
        main.append(sub, [(main.Param([1]), sub.Param([0]))])


def test_append_to_itself_appends_the_gates_present_at_the_call(z0):
    a = az.Ansatzer()
    a.set_Param([1])
    a << core.RX(0, a.Param([0]))
    b = a.append(a, [(a.Param([0]), a.Param([0]))])
    b.append(a, [(a.Param([0]), a.Param([0]))])
    # Four rotations by the same angle.
    r = a.get_gradients_and_expectation(np.array([0.3]), z0, az.ADJOINT_DIFF)
    assert r.expectation_val() == pytest.approx(np.cos(1.2))
    assert r.gradients() == pytest.approx([-4 * np.sin(1.2)])
