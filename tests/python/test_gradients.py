import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core


@pytest.mark.parametrize("theta", [0.0, 0.3, 1.2, -2.5, np.pi])
def test_rx_expectation_and_gradient_are_analytic(rx_ansatz, z0, theta):
    r = rx_ansatz.get_gradients_and_expectation(np.array([theta]), z0, az.ADJOINT_DIFF)
    assert r.expectation_val() == pytest.approx(np.cos(theta), abs=1e-12)
    assert r.gradients() == pytest.approx([-np.sin(theta)], abs=1e-12)
    g = rx_ansatz.get_gradients(np.array([theta]), z0, az.ADJOINT_DIFF)
    assert g.gradients() == pytest.approx([-np.sin(theta)], abs=1e-12)


def test_products_and_sums_of_parameters_follow_the_chain_rule(z0):
    # RX(2*a*b + a + 0.5) gives <Z> = cos(u), du/da = 2b + 1, du/db = 2a.
    c = az.Ansatzer()
    c.set_Param([2])
    a, b = c.Param([0]), c.Param([1])
    c << core.RX(0, (a * b) * 2.0 + a + 0.5)
    va, vb = 0.4, -0.7
    u = 2 * va * vb + va + 0.5
    r = c.get_gradients_and_expectation(np.array([va, vb]), z0, az.ADJOINT_DIFF)
    assert r.expectation_val() == pytest.approx(np.cos(u), abs=1e-12)
    assert r.gradients() == pytest.approx([-np.sin(u) * (2 * vb + 1), -np.sin(u) * 2 * va], abs=1e-12)


def random_ansatz(rng, n=3, layers=3):
    """Random circuits of every differentiable kind (RX, RY, RZ and their
    controlled forms), fixed gates between them, and expressions sharing
    parameters."""
    kinds = ["RX", "RY", "RZ", "CRX", "CRY", "CRZ"]
    fixed = [lambda q0, q1: core.CNOT(q0, q1), lambda q0, q1: core.U3(q0, 0.3, -0.2, 0.9),
             lambda q0, q1: core.CZ(q0, q1), lambda q0, q1: core.H(q1), lambda q0, q1: core.RXX(q0, q1, 0.4)]
    c = az.Ansatzer()
    c.set_Param([layers, len(kinds)])
    for q in range(n):
        c << core.H(q)
    for layer in range(layers):
        for k in rng.permutation(len(kinds)).tolist():
            q0, q1 = rng.choice(n, 2, replace=False).tolist()
            e = c.Param([layer, k])
            if layer == layers - 1:
                e = e * c.Param([0, k]) + 0.25  # parameters used twice, through products
            f = getattr(core, kinds[k])
            c << (f(q0, e) if k < 3 else f(q0, q1, e))
            c << fixed[rng.integers(len(fixed))](q0, q1)
    return c


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_derivative_rules_match_finite_differences_on_random_circuits(seed):
    from conftest import dense_expectation
    rng = np.random.default_rng(seed)
    c = random_ansatz(rng)
    h = core.Hamiltonian({"Z0 Z1": 0.7, "X2": -0.4, "Y1": 0.3, "X0 Y2": 0.2})
    p = rng.uniform(-np.pi, np.pi, c.mutable_parameter_total())
    r = c.get_gradients_and_expectation(p, h, az.ADJOINT_DIFF)

    def energy(values):
        return dense_expectation(c(values.reshape(c.get_Param_dims())).at([0]), h)

    eps = 1e-6
    numeric = []
    for i in range(len(p)):
        up, down = p.copy(), p.copy()
        up[i] += eps
        down[i] -= eps
        numeric.append((energy(up) - energy(down)) / (2 * eps))
    assert r.expectation_val() == pytest.approx(energy(p), abs=1e-10)
    assert r.gradients() == pytest.approx(numeric, abs=1e-6)


def test_daggered_rotation_gets_the_gradient_of_the_rotation_it_applies():
    # RX(t)^dagger = RX(-t): <Y> = sin(t), gradient cos(t).
    c = az.Ansatzer()
    c.set_Param([1])
    c << core.RX(0, c.Param([0])).dagger()
    y0 = core.Hamiltonian({"Y0": 1.0})
    for t in (0.3, 1.1):
        r = c.get_gradients_and_expectation(np.array([t]), y0, az.ADJOINT_DIFF)
        assert r.expectation_val() == pytest.approx(np.sin(t), abs=1e-12)
        assert r.gradients() == pytest.approx([np.cos(t)], abs=1e-12)


@pytest.mark.parametrize("make, text", [
    (lambda e: core.U3(0, e, 0.2, 0.1), "Cannot implement gradient for GateType:U3"),
    (lambda e: core.CP(0, 1, e), "Cannot implement gradient for GateType:CP"),
    (lambda e: core.RZZ(0, 1, e), "Cannot implement gradient for GateType:RZZ"),
    # The rules read the first angle, which must be an expression.
    (lambda e: core.U3(0, 0.1, 0.2, e), "std::get: wrong index for variant"),
])
def test_gates_without_a_derivative_rule_are_refused(z0, make, text):
    c = az.Ansatzer()
    c.set_Param([1])
    c << core.H(1) << make(c.Param([0]))
    with pytest.raises(RuntimeError) as err:
        c.get_gradients(np.array([0.3]), z0, az.ADJOINT_DIFF)
    assert str(err.value) == text
    # Making circuits does not need derivatives.
    assert len(c(np.array([0.3])).circuits()) == 1


def test_batches_give_the_same_records_as_single_calls(ry_grid):
    h = core.Hamiltonian({"Z0 Z1": 1.0, "X2": 0.5})
    sets = np.random.default_rng(0).uniform(-1, 1, (3, 6))
    singles = [ry_grid.get_gradients_and_expectation(s, h, az.ADJOINT_DIFF) for s in sets]
    flat = ry_grid.get_gradients(sets.ravel(), h, 3, az.ADJOINT_DIFF)
    both = ry_grid.get_gradients_and_expectation(sets.ravel(), h, 3, az.ADJOINT_DIFF)
    assert len(flat) == len(both) == 3
    for i, s in enumerate(singles):
        assert flat.at(i).gradients() == pytest.approx(s.gradients(), abs=1e-12)
        assert both.at(i).expectation_val() == pytest.approx(s.expectation_val(), abs=1e-12)
        assert both.data()[i] == (both.at(i).expectation_val(), both.at(i).gradients())
    assert flat.data() == [flat.at(i).gradients() for i in range(3)]


def test_batch_of_zero_sets_is_empty(ry_grid, z0):
    r = ry_grid.get_gradients(np.array([]), z0, 0, az.ADJOINT_DIFF)
    assert len(r) == 0 and r.data() == []
    r = ry_grid.get_gradients_and_expectation(np.array([]), z0, param_group_total=0, diff_method=az.ADJOINT_DIFF)
    assert len(r) == 0 and r.data() == []


def test_array_layouts_reach_the_circuit_in_row_major_order(ry_grid, z0):
    h = core.Hamiltonian({"Z0": 1.0, "Z1 Z2": 0.3})
    c_order = np.arange(6.0).reshape(2, 3) / 5
    expected = ry_grid.get_gradients(c_order.ravel(), h, az.ADJOINT_DIFF).gradients()
    fortran = np.asfortranarray(c_order)
    with pytest.warns(UserWarning):
        assert ry_grid.get_gradients(fortran, h, az.ADJOINT_DIFF).gradients() == pytest.approx(expected)
    # Python lists and int arrays are converted to float64.
    ints = np.array([1, 0, 2, 1, 0, 3])
    assert ry_grid.get_gradients(ints, h, az.ADJOINT_DIFF).gradients() == pytest.approx(
        ry_grid.get_gradients(ints.astype(float), h, az.ADJOINT_DIFF).gradients())
    assert ry_grid.get_gradients(list(c_order.ravel()), h, az.ADJOINT_DIFF).gradients() == pytest.approx(expected)
    # A reversed view gives its values in the view's order, without a warning.
    base = c_order.ravel()[::-1].copy()
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ry_grid.get_gradients(base[::-1], h, az.ADJOINT_DIFF).gradients() == pytest.approx(expected)


def test_zero_dimensional_array_serves_one_parameter(rx_ansatz, z0):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = rx_ansatz.get_gradients(np.array(0.5), z0, az.ADJOINT_DIFF)
    assert r.gradients() == pytest.approx([-np.sin(0.5)])


GRAD_WARNING = ("Ansatzer.get_gradients : The input parameter A is not a one-dimensional array."
                + " " * 25 + "The elements of A will be processed in row-major order.")
BOTH_WARNING = ("Ansatzer.get_gradients_and_expectation : The input parameter A is not a one-dimensional array."
                + " " * 25 + "The elements of A will be processed in row-major order.")
GRAD_SIZE = "Ansatzer.get_gradients : total of params should be same with total of parameter which self used."
BOTH_SIZE = ("Ansatzer.get_gradients_and_expectation : total of params should be same with total of parameter "
             "which self used.")


@pytest.mark.parametrize("call, text", [
    (lambda a, p, h: a.get_gradients(p, h, az.ADJOINT_DIFF), GRAD_WARNING),
    (lambda a, p, h: a.get_gradients(p, h, 1, az.ADJOINT_DIFF), GRAD_WARNING),
    (lambda a, p, h: a.get_gradients_and_expectation(p, h, az.ADJOINT_DIFF), BOTH_WARNING),
    (lambda a, p, h: a.get_gradients_and_expectation(p, h, 1, az.ADJOINT_DIFF), BOTH_WARNING),
])
def test_two_dimensional_arrays_warn_once_with_the_exact_text(ry_grid, z0, call, text):
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call(ry_grid, np.zeros((2, 3)), z0)
    assert [str(w.message) for w in caught] == [text]
    assert caught[0].category is UserWarning


@pytest.mark.parametrize("call, text", [
    (lambda a, p, h: a.get_gradients(p, h, az.ADJOINT_DIFF), GRAD_SIZE),
    (lambda a, p, h: a.get_gradients(p, h, 2, az.ADJOINT_DIFF), GRAD_SIZE),
    (lambda a, p, h: a.get_gradients_and_expectation(p, h, az.ADJOINT_DIFF), BOTH_SIZE),
    (lambda a, p, h: a.get_gradients_and_expectation(p, h, 2, az.ADJOINT_DIFF), BOTH_SIZE),
])
def test_wrong_sizes_are_refused_with_the_exact_text(ry_grid, z0, call, text):
    for p in (np.zeros(5), np.zeros(7), np.zeros((5, 5))):
        with pytest.raises(RuntimeError) as err:
            call(ry_grid, p, z0)
        assert str(err.value) == text


def test_group_count_whose_product_overflows_is_a_size_error(ry_grid, z0):
    # 6 * (2**64 // 6 + 1) wraps to a small number; it must never match.
    groups = 2 ** 64 // 6 + 1
    wrapped = (6 * groups) % 2 ** 64
    with pytest.raises(RuntimeError, match="total of params"):
        ry_grid.get_gradients(np.zeros(wrapped), z0, groups, az.ADJOINT_DIFF)


def test_warning_turned_into_an_error_computes_nothing(ry_grid, z0):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="not a one-dimensional array"):
            ry_grid.get_gradients(np.zeros((2, 3)), z0, az.ADJOINT_DIFF)


def test_size_is_checked_again_after_a_warning_ran_python_code(ry_grid, z0):
    # A warning hook that reshapes the circuit's parameter array: the values
    # passed no longer cover it, so the call must fail instead of reading past them.
    import warnings

    def reshape(*args, **kwargs):
        ry_grid.set_Param([4, 3])

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = reshape
        with pytest.raises(RuntimeError) as err:
            ry_grid.get_gradients(np.zeros((2, 3)), z0, az.ADJOINT_DIFF)
    assert str(err.value) == GRAD_SIZE
    assert ry_grid.mutable_parameter_total() == 12


def test_parameter_array_forgets_the_callers_buffer(rx_ansatz, z0):
    x = rx_ansatz.Param([0])
    params = np.array([0.8])
    rx_ansatz.get_gradients(params, z0, az.ADJOINT_DIFF)
    del params
    # Reads after the call see no value of the released buffer.
    x.calculate_expression_val()
    assert x.get_expression_val() == 0.0
    rx_ansatz(np.array([[0.1], [0.2]]))
    x.calculate_expression_val()
    assert x.get_expression_val() == 0.0


def test_gradients_of_a_failed_call_leave_the_next_call_correct(rx_ansatz, z0):
    with pytest.raises(RuntimeError):
        rx_ansatz.get_gradients(np.zeros(3), z0, az.ADJOINT_DIFF)
    assert rx_ansatz.get_gradients(np.array([0.25]), z0, az.ADJOINT_DIFF).gradients() == pytest.approx(
        [-np.sin(0.25)])
