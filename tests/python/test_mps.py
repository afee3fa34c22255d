import numpy as np
import pytest

from sampling_bounds import counts_misfit, seed_for_test
from vantrel3 import core


def _ghz(n):
    p = core.QProg()
    p << core.H(0)
    for q in range(n - 1):
        p << core.CNOT(q, q + 1)
    for q in range(n):
        p << core.measure(q, q)
    return p


def test_mps_machine_matches_the_cpu_machine():
    c = core.QCircuit()
    for q in range(5):
        c << core.RY(q, 0.3 + 0.2 * q)
    c << core.CNOT(0, 3) << core.QGate(core.GateType.RZX, [4, 1], [], [0.7]) << core.CZ(2, 4) << core.H(1)
    mps, cpu = core.MPSQVM(), core.CPUQVM()
    mps.run(core.QProg(c), 1)
    cpu.run(core.QProg(c), 1)
    np.testing.assert_allclose(mps.result_state(), cpu.result_state(), atol=1e-10)
    assert mps.result_prob_dict([3, 0]) == pytest.approx(cpu.result_prob_dict([3, 0]))
    state = cpu.result_state()
    probs = np.abs(state) ** 2
    # pmeasure: bit j of an outcome is qubits[j].
    expected = np.zeros(4)
    for i, p in enumerate(probs):
        expected[((i >> 3) & 1) | (((i >> 0) & 1) << 1)] += p
    np.testing.assert_allclose(mps.pmeasure([3, 0]), expected, atol=1e-10)
    z = sum(p * (1 if not (i >> 2) & 1 else -1) for i, p in enumerate(probs))
    assert mps.expectation_value_pauli([2]) == pytest.approx(z)


def test_mps_machine_counts_and_density_matrix():
    vm = core.MPSQVM()
    core._seed_random_engines(seed_for_test(12))
    vm.run(_ghz(60), 300)
    assert counts_misfit(vm.result_counts(), {"0" * 60: 0.5, "1" * 60: 0.5}, 300) == ""
    assert len(vm.result_state()) == 0  # sixty qubits: no state vector
    rho = vm.density_matrix([59, 0])
    assert isinstance(rho, np.ndarray) and rho.shape == (4, 4)
    # The other 58 qubits traced out leave the two classically correlated.
    np.testing.assert_allclose(rho, np.diag([0.5, 0, 0, 0.5]), atol=1e-10)
    assert vm.expectation_value_pauli([0, 59]) == pytest.approx(1.0)


def test_mps_machine_noise_and_errors():
    prog = core.QProg()
    prog << core.X(0) << core.measure(0, 0)
    flip = core.NoiseModel()
    flip.add_quantum_error(core.pauli_x_error(1.0), core.GateType.X)
    vm = core.MPSQVM()
    vm.run(prog, 40, flip)
    assert vm.result_counts() == {"0": 40}
    fresh = core.MPSQVM()
    with pytest.raises(RuntimeError, match="run a program first"):
        fresh.pmeasure([0])
    vm.run(_ghz(3), 10)
    with pytest.raises(ValueError):
        vm.pmeasure([0, 0])
    with pytest.raises(ValueError):
        vm.density_matrix([7])


def test_importing_starts_no_thread_and_a_run_on_one_thread_starts_none():
    # OpenBLAS starts a pool sized by OMP_NUM_THREADS when it is loaded; the
    # package opens it on first use with that pool empty.
    import os
    import subprocess
    import sys

    code = (
        "import os\n"
        "from vantrel3 import core\n"
        "n = len(os.listdir('/proc/self/task'))\n"
        "c = core.QCircuit()\n"
        "c << core.H(0)\n"
        "for q in range(5):\n"
        "    c << core.CNOT(q, q + 1)\n"
        "vm = core.MPSQVM()\n"
        "vm.run(core.QProg(c), 1)\n"
        "print(n, len(os.listdir('/proc/self/task')), abs(vm.result_state()[0]) ** 2)\n"
    )
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="8")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    at_import, after_run, p0 = out.stdout.split()
    assert (int(at_import), int(after_run)) == (1, 1)
    assert abs(float(p0) - 0.5) < 1e-12
    env["OMP_NUM_THREADS"] = "8"
    out = subprocess.run([sys.executable, "-c", "import os\nfrom vantrel3 import core\n"
                          "print(len(os.listdir('/proc/self/task')))"],
                         env=env, capture_output=True, text=True, check=True)
    assert int(out.stdout) == 1
