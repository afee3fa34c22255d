import numpy as np
import pytest

from vantrel3 import core


def haar(dim, seed):
    rng = np.random.default_rng(seed)
    z = (rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def kinds(circuit):
    return [g.gate_type() for g in circuit.gate_operations()]


@pytest.mark.parametrize("n", [1, 2, 3])
def test_shannon_round_trip_keeps_the_phase(n):
    u = haar(2**n, seed=n)
    c = core.synthesize_qcircuit(u, list(range(n)))
    np.testing.assert_allclose(c.matrix(), u, atol=1e-10)
    if n == 3:
        assert kinds(c).count(core.GateType.CZ) == 12 and kinds(c).count(core.GateType.CNOT) == 12


def test_cosine_sine_mode_up_to_phase_and_reversed_order():
    u = haar(8, seed=7)
    m = core.synthesize_qcircuit(u, [0, 1, 2], mode="csd").matrix()
    phase = np.vdot(m.ravel(), u.ravel())
    np.testing.assert_allclose(m * phase / abs(phase), u, atol=1e-10)
    # keep_order=False: the first listed qubit is the most significant bit.
    r = core.synthesize_qcircuit(u, [2, 1, 0], keep_order=False).matrix()
    np.testing.assert_allclose(r, u, atol=1e-10)


def test_two_qubit_decomposer_and_weyl_coordinates():
    u = haar(4, seed=3)
    c = core.two_qubit_decompose(u, [0, 1])
    np.testing.assert_allclose(c.matrix(), u, atol=1e-10)
    assert kinds(c).count(core.GateType.CZ) == 3 and core.num_basis_gates(u) == 3
    cz = np.diag([1, 1, 1, -1])
    a, b, c_ = core.weyl_coordinates(cz)
    assert (a, b, c_) == pytest.approx((np.pi / 4, 0, 0), abs=1e-9)
    assert core.num_basis_gates(cz) == 1 and core.num_basis_gates(np.eye(4)) == 0
    assert kinds(core.two_qubit_decompose(cz, [1, 0])).count(core.GateType.CZ) == 1


def test_isometry_round_trip():
    u = haar(8, seed=11)[:, :2]
    for scheme in ("ccd", "knill"):
        m = core.isometry_decomposition(u, [0, 1, 2], scheme).matrix()[:, :2]
        phase = np.vdot(m.ravel(), u.ravel())
        np.testing.assert_allclose(m * phase / abs(phase), u, atol=1e-10)


def test_errors_reach_python_with_their_texts():
    with pytest.raises(RuntimeError, match="is not a unitary matrix"):
        core.synthesize_qcircuit(np.ones((4, 4)), [0, 1])
    with pytest.raises(RuntimeError, match="matrix dim not matching qubits size"):
        core.synthesize_qcircuit(np.eye(8), [0, 1])
    with pytest.raises(ValueError, match='mode must be "qsd" or "csd"'):
        core.synthesize_qcircuit(np.eye(4), [0, 1], mode="qr")
    with pytest.raises(ValueError, match="Expected a 4x4 matrix for target."):
        core.two_qubit_decompose(np.eye(2), [0, 1])
    with pytest.raises(ValueError, match="Expected two distinct qubits"):
        core.two_qubit_decompose(np.eye(4), [1, 1])
    with pytest.raises(ValueError, match="Expected a 4x4 matrix for target."):
        core.weyl_coordinates(np.eye(8))
    with pytest.raises(ValueError, match="two-dimensional"):
        core.num_basis_gates(np.ones(16))
    with pytest.raises(ValueError, match='scheme must be "ccd" or "knill"'):
        core.isometry_decomposition(np.eye(2), [0], "x")
    with pytest.raises(RuntimeError, match="the columns are not orthonormal"):
        core.isometry_decomposition(np.ones((4, 2)), [0, 1])
