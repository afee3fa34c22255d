import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core


@pytest.fixture
def xy():
    a = az.Ansatzer()
    a.set_Param([2])
    return a, a.Param([0]), a.Param([1])


def test_expression_texts(xy):
    _, x, y = xy
    cases = {
        x + y: "(Param([0])+Param([1]))",
        x * y: "Param([0])*Param([1])",
        x + 2: "(Param([0])+2)",
        2 + x: "(Param([0])+2)",
        x * 3: "3*Param([0])",
        3 * x: "3*Param([0])",
        x + 0.5: "(Param([0])+0.5)",
        x + np.float64(1.5): "(Param([0])+1.5)",
        (x + y) * x * 2.0: "2*(Param([0])+Param([1]))*Param([0])",
    }
    for e, text in cases.items():
        assert str(e) == text
    assert str(x) == "Param([0])"


def test_operators_that_are_not_registered(xy):
    a, x, _ = xy
    for f in (lambda: x - 1, lambda: -x, lambda: x / 2, lambda: x ** 2, lambda: x + "a", lambda: "a" + x):
        with pytest.raises(TypeError):
            f()


def test_combining_expressions_of_different_arrays(xy):
    _, x, _ = xy
    other = az.Ansatzer()
    other.set_Param([1])
    for f in (lambda: x + other.Param([0]), lambda: x * other.Param([0])):
        with pytest.raises(RuntimeError) as err:
            f()
        assert str(err.value) == "parameter must same."
    assert str(x) == "Param([0])"


def test_evaluation_uses_cached_values(xy):
    _, x, y = xy
    assert x.get_expression_val() == 0.0
    e = x + 2
    assert e.calculate_expression_val() is None
    assert e.get_expression_val() == 2.0


def test_copy_constructor(xy):
    _, x, y = xy
    c = az.ParamExpression(x)
    assert str(c) == str(x)
    d = c + y
    assert str(c) == str(x) == "Param([0])" and str(d) == "(Param([0])+Param([1]))"


def test_empty_expression_is_refused_everywhere(xy):
    _, x, _ = xy
    e = az.ParamExpression()
    for f in (lambda: str(e), e.calculate_expression_val, e.get_expression_val, lambda: e.calculate_gradient_val(1.0),
              lambda: x + e, lambda: x * e, lambda: e + x, lambda: e + 1.0):
        with pytest.raises(RuntimeError):
            f()
    assert str(x) == "Param([0])"


def test_expression_outlives_its_ansatzer():
    a = az.Ansatzer()
    a.set_Param([1])
    x = a.Param([0]) * 2.0
    del a
    x.calculate_expression_val()
    assert str(x) == "2*Param([0])" and x.get_expression_val() == 0.0


def test_diff_method_enumeration():
    assert az.ADJOINT_DIFF is az.DiffMethod.ADJOINT_DIFF
    assert az.ADJOINT_DIFF == 1 and int(az.ADJOINT_DIFF) == 1 and az.ADJOINT_DIFF != None  # noqa: E711
    assert az.DiffMethod(1) == az.ADJOINT_DIFF
    assert "Members:" in az.DiffMethod.__doc__ and "ADJOINT_DIFF" in az.DiffMethod.__doc__
    with pytest.raises(TypeError):
        az.ADJOINT_DIFF < az.ADJOINT_DIFF
