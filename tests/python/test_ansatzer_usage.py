import math
import warnings

import numpy as np
import pytest

from vantrel3 import ansatzer, core
from vantrel3.ansatzer import ADJOINT_DIFF, Ansatzer, DiffMethod, ParamExpression


def z(q):
    return core.Hamiltonian({"Z%d" % q: 1.0})


def expectation(ans, values, h):
    values = np.asarray(values, dtype=float).reshape(ans.get_Param_dims())
    return ans(values).expval_hamiltonian(h)[0]


def finite_differences(ans, values, h, step=1e-5):
    values = np.array(values, dtype=float)
    grad = []
    for i in range(values.size):
        up, down = values.copy(), values.copy()
        up[i] += step
        down[i] -= step
        grad.append((expectation(ans, up, h) - expectation(ans, down, h)) / (2 * step))
    return np.array(grad)


def test_rx_expectation_and_gradient():
    a = Ansatzer()
    a.set_Param([1])
    a << core.RX(0, a.Param([0]))
    for theta in (-1.0, 0.0, 0.4, 2.5):
        r = a.get_gradients_and_expectation(np.array([theta]), z(0), ADJOINT_DIFF)
        assert r.expectation_val() == pytest.approx(math.cos(theta), abs=1e-12)
        assert r.gradients()[0] == pytest.approx(-math.sin(theta), abs=1e-12)
        assert a.get_gradients([theta], z(0), ADJOINT_DIFF).at(0) == pytest.approx(-math.sin(theta), abs=1e-12)


@pytest.mark.parametrize("kind", ["RX", "RY", "RZ", "CRX", "CRY", "CRZ"])
def test_every_rule_matches_finite_differences(kind):
    rng = np.random.default_rng(7)
    a = Ansatzer()
    a.set_Param([2, 2])
    for q in range(3):
        a << core.H(q) << core.RY(q, float(rng.uniform(-2, 2)))
    for layer in range(3):
        c, t = layer % 3, (layer + 1) % 3
        e = a.Param([layer % 2, layer // 2])
        if layer == 1:
            e = e * a.Param([1, 1]) + 0.3
        if layer == 2:
            e = 1.5 * (e + a.Param([0, 0]))
        gate = getattr(core, kind)(c, e) if kind in ("RX", "RY", "RZ") else getattr(core, kind)(c, t, e)
        a << gate << core.CNOT(c, t)
    h = core.Hamiltonian({"Z0 Z1": 0.7, "X2": -0.4, "Y1": 0.3})
    values = rng.uniform(-2, 2, size=4)
    got = a.get_gradients_and_expectation(values, h, ADJOINT_DIFF)
    assert got.expectation_val() == pytest.approx(expectation(a, values, h), abs=1e-10)
    assert np.allclose(got.gradients(), finite_differences(a, values, h), atol=1e-6)


def test_products_and_sums_of_parameters():
    a = Ansatzer()
    a.set_Param([2])
    x, y = a.Param([0]), a.Param([1])
    a << core.RY(0, x * y) << core.RX(0, x + y)
    p = np.array([0.4, 0.9])
    g = a.get_gradients(p, z(0), ADJOINT_DIFF).gradients()
    assert np.allclose(g, finite_differences(a, p, z(0)), atol=1e-6)


def test_batches_and_results():
    a = Ansatzer()
    a.set_Param([2])
    a << core.RX(0, a.Param([0])) << core.RY(1, a.Param([1]))
    h = core.Hamiltonian({"Z0": 1.0, "Z1": 2.0})
    sets = np.array([[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        batch = a.get_gradients_and_expectation(sets, h, 3, ADJOINT_DIFF)
        plain = a.get_gradients(sets, h, 3, ADJOINT_DIFF)
    assert len(batch) == 3 and len(plain) == 3
    for i in range(3):
        single = a.get_gradients_and_expectation(sets[i], h, ADJOINT_DIFF)
        assert batch.at(i).data() == single.data()
        assert plain.data()[i] == single.gradients()
    assert batch.data()[2][0] == pytest.approx(math.cos(0.5) + 2 * math.cos(0.6))
    assert str(plain).startswith("(gradient(double)):[{Parameter.at([0]):")
    assert str(batch).startswith('((gradient and expectation)):[{"expectation":')

    res = a(sets)
    assert res.expval_hamiltonian(h) == pytest.approx([math.cos(0.1) + 2 * math.cos(0.2),
                                                       math.cos(0.3) + 2 * math.cos(0.4),
                                                       math.cos(0.5) + 2 * math.cos(0.6)])
    assert res.expval_at([1]) == pytest.approx(math.cos(0.3) + 2 * math.cos(0.4))
    assert res.expval_pauli_operator(core.PauliOperator({"Z1": 1.0}), [2]) == pytest.approx(math.cos(0.6))
    assert len(res.circuits()) == 3
    assert isinstance(res.qprog_at([0]), core.QProg)
    assert "RY q[1],(0.40000000)" in res.at([1]).tarvikir()


def test_gradient_records_carry_the_parameter_shape():
    a = Ansatzer()
    a.set_Param([2, 2])
    for i in range(2):
        for j in range(2):
            a << core.RX(i, a.Param([i, j]))
    r = a.get_gradients(np.array([0.1, 0.2, 0.3, 0.4]), z(1), ADJOINT_DIFF)
    assert r.at([1, 0]) == r.at(2)
    assert str(r).startswith("{gradient(double):{Parameter.at([0,0]):")
    assert ",Parameter.at([1,1]):" in str(r)
    with pytest.raises(RuntimeError, match="std::exception"):
        r.at([3, 0])
    with pytest.raises(IndexError):
        r.at([0, 0, 0])
    with pytest.raises(IndexError):
        r.at(4)


def test_size_check_and_dimension_warning():
    a = Ansatzer()
    a.set_Param([2, 2])
    a << core.RX(0, a.Param([0, 0]))
    with pytest.raises(RuntimeError, match="^Ansatzer.get_gradients : total of params should be same"):
        a.get_gradients(np.zeros(3), z(0), ADJOINT_DIFF)
    with pytest.raises(RuntimeError, match="^Ansatzer.get_gradients_and_expectation : total of params"):
        a.get_gradients_and_expectation(np.zeros(8), z(0), 1, ADJOINT_DIFF)
    text = ("Ansatzer.get_gradients : The input parameter A is not a one-dimensional array." + " " * 25
            + "The elements of A will be processed in row-major order.")
    with pytest.warns(UserWarning) as record:
        a.get_gradients(np.zeros((2, 2)), z(0), ADJOINT_DIFF)
    assert str(record[0].message) == text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            a.get_gradients_and_expectation(np.zeros((2, 2)), z(0), ADJOINT_DIFF)
        a.get_gradients(np.zeros(4), z(0), ADJOINT_DIFF)  # one dimension: no warning


def test_size_is_checked_again_after_the_warning():
    a = Ansatzer()
    a.set_Param([4])
    a << core.RX(0, a.Param([3]))

    def shrink(message, category, filename, lineno, file=None, line=None):
        a.set_Param([1])

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = shrink
        with pytest.raises(RuntimeError, match="total of params should be same"):
            a.get_gradients(np.zeros((2, 2)), z(0), ADJOINT_DIFF)


def test_arrays_of_other_types_and_layouts():
    a = Ansatzer()
    a.set_Param([2, 3])
    a << core.RX(0, a.Param([0, 1])) << core.RY(1, a.Param([1, 0]))
    c = np.arange(6, dtype=float).reshape(2, 3)
    f = np.asfortranarray(c)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert a.get_gradients(f, z(0), ADJOINT_DIFF).gradients() == a.get_gradients(c, z(0), ADJOINT_DIFF).gradients()
        assert a.get_gradients(list(range(6)), z(0), ADJOINT_DIFF).gradients() == \
            a.get_gradients(np.arange(6, dtype=np.int64), z(0), ADJOINT_DIFF).gradients()


def test_param_checks():
    a = Ansatzer()
    a.set_Param([2, 3], ["row", "col"])
    assert a.get_Param_dims() == [2, 3]
    assert a.mutable_parameter_total() == 6
    with pytest.raises(RuntimeError, match=r"^Error. Ansatzer.Param : idxs shouldn't be without data.$"):
        a.Param([])
    with pytest.raises(RuntimeError, match=r"^Error. Ansatzer.Param : the dims of idxs should be same"):
        a.Param([1])
    with pytest.raises(RuntimeError, match=r"the 1th idx out of the range of the parameter's 1th dim .Please check.$"):
        a.Param([1, 3])
    with pytest.raises(RuntimeError, match=r"Can't set '' as label"):
        a.Param([0, 0], "")
    assert str(a.Param([1, 2], "w")) == "w"
    assert str(a.Param("w")) == "w"
    with pytest.raises(RuntimeError, match=r"^Error. Ansatzer.Param : not found a data with label 'v' in the parameter$"):
        a.Param("v")


def test_shift_returns_a_copy_sharing_the_ansatz():
    a = Ansatzer()
    a.set_Param([1])
    b = a << core.H(0)
    assert b is not a
    b << core.RX(0, a.Param([0]))
    assert a.display_ansatz() == "H q[0]\nRX q[0],(Param([0]))\n"
    assert a.qubits() == [0]


def test_append_sub_ansatz():
    sub = Ansatzer()
    sub.set_Param([2])
    sub << core.RX(0, sub.Param([0])) << core.RY(1, sub.Param([1]))
    main = Ansatzer()
    main.set_Param([1])
    with pytest.raises(RuntimeError, match="Should set all placeholders of subvqc"):
        main.append(sub, [(sub.Param([0]), main.Param([0]))])
    main.append(sub, [(sub.Param([0]), main.Param([0])), (sub.Param([1]), main.Param([0]))])
    assert main.display_ansatz() == "RX q[0],(Param([0]))\nRY q[1],(Param([0]))\n"
    main.append(main, [(main.Param([0]), main.Param([0]))])  # gates present at the call, once
    assert main.display_ansatz().count("\n") == 4


def test_expressions():
    a = Ansatzer()
    a.set_Param([2])
    x, y = a.Param([0]), a.Param([1])
    assert str(x + 0.5) == "(Param([0])+0.5)"
    assert str(x * y) == "Param([0])*Param([1])"
    assert str(ParamExpression(x)) == "Param([0])"
    assert x.get_expression_val() == 0.0
    e = x + 2
    assert e.calculate_expression_val() is None
    assert e.get_expression_val() == 2.0
    other = Ansatzer()
    other.set_Param([1])
    with pytest.raises(RuntimeError, match="parameter must same."):
        x + other.Param([0])
    for bad in (lambda: x - 1, lambda: -x, lambda: x / 2, lambda: x + "s"):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(RuntimeError):
        str(ParamExpression())


def test_module_surface():
    assert ansatzer.ADJOINT_DIFF is DiffMethod.ADJOINT_DIFF
    assert ADJOINT_DIFF == 1 and int(ADJOINT_DIFF) == 1
    for cls in (ansatzer.Parameter, ansatzer.ResGradients, ansatzer.ResNGradients):
        with pytest.raises(TypeError, match="No constructor defined!"):
            cls()
    assert len(ansatzer.VQCResult().circuits()) == 0
    assert ansatzer.ResGradients.at.__doc__ is not None
    doc = Ansatzer.qubits.__doc__
    assert doc.endswith("\n\n" + " " * 12 + "\n")  # the registered text: a line break and 12 blanks
    with pytest.raises(RuntimeError):
        Ansatzer().get_gradients(np.zeros(0), z(0), ADJOINT_DIFF)


def test_controlled_rotation_with_same_qubits_is_refused():
    a = Ansatzer()
    a.set_Param([1])
    with pytest.raises(RuntimeError, match="You have set same control and target qubit 1"):
        core.CRX(1, 1, a.Param([0]))


def test_ground_state_example_descends():
    import importlib.util
    import pathlib

    path = pathlib.Path(__file__).resolve().parents[2] / "examples" / "vqe_ising.py"
    spec = importlib.util.spec_from_file_location("vqe_ising", path)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    energy, exact = example.main(steps=60)
    assert exact == pytest.approx(-9.837951, abs=1e-6)
    assert exact <= energy < -9.7


def test_call_never_reads_past_the_array():
    a = Ansatzer()
    a.set_Param([2, 3])
    a << core.RX(0, a.Param([1, 2]))
    assert len(a(np.zeros((4, 2, 3))).circuits()) == 4
    for shape in [(4, 2, 2), (2, 7), (1, 2, 4)]:
        with pytest.raises(RuntimeError, match="^Ansatzer.__call__ : total of params should be same"):
            a(np.zeros(shape))
    with pytest.raises(IndexError):
        a(np.zeros(6))  # fewer dimensions than the parameter array
    assert len(a(np.zeros((0, 2, 3))).circuits()) == 0


def test_fixed_circuits_and_gates_join_the_ansatz():
    c = core.QCircuit()
    c << core.H(0) << core.CNOT(0, 1)
    a = Ansatzer()
    a.set_Param([1])
    a << c << core.RZ(1, 0.25) << core.CRY(0, 1, a.Param([0]))
    assert a.display_ansatz() == ("H q[0]\nCNOT q[0],q[1]\nRZ q[1],(0.25000000)\n"
                                  "CONTROL q[0]\nRY q[1],(Param([0]))\nENDCONTROL\n")
    r = a(np.array([0.5]))
    assert [g.name() for g in r.at([]).gate_operations()] == ["H", "CNOT", "RZ", "RY"]
    t = 0.5
    got = a.get_gradients(np.array([t]), z(1), ADJOINT_DIFF).at(0)
    assert got == pytest.approx(finite_differences(a, [t], z(1))[0], abs=1e-6)
