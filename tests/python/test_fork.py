"""Workers forked from a process that ran the machines can run them.

fork is how multiprocessing starts its workers on Linux. Workers forked
after an MPS run with large bonds used to wait for ever: the threads under
the parent's large products belonged to an OpenMP team that the fork did
not copy.
"""
import multiprocessing

import numpy as np
import pytest

from vantrel3 import core

# A hang guard, far above what the work takes.
LIMIT_S = 600


def _brickwork(n, depth, seed):
    rng = np.random.default_rng(seed)
    p = core.QProg()
    for layer in range(depth):
        for q in range(layer % 2, n - 1, 2):
            z = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
            u, _ = np.linalg.qr(z)
            p << core.QOracle([q, q + 1], u)
    return p


def _states(seed):
    """Final amplitudes of a chain on the MPS machine and of a circuit on the CPU machine."""
    mps = core.MPSQVM()
    mps.run(_brickwork(12, 8, seed), 1)
    cpu = core.CPUQVM()
    cpu.run(_brickwork(10, 4, seed), 1)
    return np.asarray(mps.result_state()), np.asarray(cpu.result_state())


# Python warns that a fork of a threaded process may deadlock: the library's
# threads are what this test forks across.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_fork_pool_workers_run_the_machines_after_a_large_chain():
    # 16 qubits at depth 8: bonds of 256, products on every thread there is.
    core.MPSQVM().run(_brickwork(16, 8, 1), 1)
    seeds = [2, 3, 4, 5]
    expected = [_states(s) for s in seeds]
    with multiprocessing.get_context("fork").Pool(3) as pool:
        got = pool.map_async(_states, seeds).get(timeout=LIMIT_S)
    for (mps, cpu), (mps_ref, cpu_ref) in zip(got, expected):
        np.testing.assert_allclose(mps, mps_ref, rtol=0, atol=1e-12)
        np.testing.assert_allclose(cpu, cpu_ref, rtol=0, atol=1e-12)
