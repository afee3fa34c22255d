"""Unitary synthesis in vantrel3 against Qiskit, in one run.

1. Two-qubit unitaries (Haar, and inputs built from k CZ gates between random
   local layers, k = 0..3): our CZ count against the CX count of Qiskit's
   TwoQubitBasisDecomposer over CX (goal: equal on every input), and the time
   of one decomposition.
2. Haar unitaries on 3 to 7 qubits: our two-qubit gate count (the Shannon
   decomposition as specified: (9/16)*4^n - (3/2)*2^n) against the CX count
   of Qiskit's qs_decomposition (which applies further optimisations), and
   the time of one decomposition.

Both sides run on one thread (OMP_NUM_THREADS, RAYON_NUM_THREADS and the BLAS
thread variables are set to 1 before anything is imported), both are called
from Python on the same numpy matrix, every result is checked against its
input before timing, and the timed runs alternate ours, Qiskit, ours, ...;
the medians are reported. Only the decomposition call is inside the clock.

Run from the repository root after bench/peers/setup_venv.sh and a Release
build with the Python package:
    PYTHONPATH=build/python bench/peers/.venv/bin/python bench/peers/synthesis_peers.py
"""
import os

for var in ("OMP_NUM_THREADS", "RAYON_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import statistics
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "build", "python"))

from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.circuit.library import CXGate  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.synthesis import TwoQubitBasisDecomposer, qs_decomposition  # noqa: E402

from vantrel3 import core  # noqa: E402

REPS = int(os.environ.get("REPS", "7"))


def haar(dim, rng):
    z = (rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def local(rng):
    return np.kron(haar(2, rng), haar(2, rng))


def from_k_cz(k, rng):
    cz = np.diag([1, 1, 1, -1]).astype(complex)
    u = local(rng)
    for _ in range(k):
        u = local(rng) @ cz @ u
    return u


def phase_distance(a, b):
    overlap = np.vdot(b.ravel(), a.ravel())
    phase = overlap / abs(overlap) if abs(overlap) > 0 else 1.0
    return np.linalg.norm(a - phase * b)


def our_two_qubit_count(c):
    return sum(1 for g in c.gate_operations() if g.gate_type() in (core.GateType.CZ, core.GateType.CNOT))


def qiskit_cx_count(qc):
    flat = transpile(qc, basis_gates=["u", "cx"], optimization_level=0)
    return flat.count_ops().get("cx", 0)


def interleaved(ours, theirs, reps):
    t_ours, t_theirs = [], []
    for _ in range(reps):
        t0 = time.perf_counter()
        ours()
        t_ours.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        theirs()
        t_theirs.append(time.perf_counter() - t0)
    return statistics.median(t_ours), statistics.median(t_theirs)


def two_qubit_part(rng):
    qiskit_dec = TwoQubitBasisDecomposer(CXGate())
    inputs = [("haar", haar(4, rng)) for _ in range(20)]
    for k in range(4):
        inputs += [(f"{k} CZ", from_k_cz(k, rng)) for _ in range(10)]
    rows, equal = {}, True
    for label, u in inputs:
        ours = core.two_qubit_decompose(u, [0, 1])
        theirs = qiskit_dec(u)
        assert np.linalg.norm(ours.matrix() - u) < 1e-9, "our circuit does not reproduce the input"
        assert phase_distance(Operator(theirs).data, u) < 1e-9, "qiskit's circuit does not reproduce the input"
        n_ours, n_theirs = our_two_qubit_count(ours), theirs.count_ops().get("cx", 0)
        equal &= n_ours == n_theirs
        row = rows.setdefault(label, [0, 0, 0])
        row[0] += 1
        row[1] += n_ours
        row[2] += n_theirs
    print("Two-qubit unitaries: our CZ count against Qiskit's CX count (sums over the inputs)")
    print(f"{'input':>8} {'count':>6} {'ours CZ':>8} {'qiskit CX':>10}")
    for label, (count, a, b) in rows.items():
        print(f"{label:>8} {count:>6} {a:>8} {b:>10}")
    print(f"counts equal on every input: {equal}")
    batch = [u for _, u in inputs]
    t_ours, t_theirs = interleaved(lambda: [core.two_qubit_decompose(u, [0, 1]) for u in batch],
                                   lambda: [qiskit_dec(u) for u in batch], REPS)
    per = len(batch)
    print(f"time per decomposition: ours {1e6 * t_ours / per:.1f} us, qiskit {1e6 * t_theirs / per:.1f} us, "
          f"qiskit/ours {t_theirs / t_ours:.2f}")
    print()


def shannon_part(rng):
    print("Haar unitaries: two-qubit gate counts and time of one decomposition (medians)")
    print(f"{'qubits':>6} {'ours 2q':>8} {'formula':>8} {'qiskit CX':>10} {'ours ms':>9} {'qiskit ms':>10} "
          f"{'qiskit/ours':>12}")
    for n in range(3, 8):
        u = haar(2**n, rng)
        ours = core.synthesize_qcircuit(u, list(range(n)))
        theirs = qs_decomposition(u)
        assert np.linalg.norm(ours.matrix() - u) < 1e-8, "our circuit does not reproduce the input"
        assert phase_distance(Operator(theirs).data, u) < 1e-8, "qiskit's circuit does not reproduce the input"
        formula = 9 * 4**n // 16 - 3 * 2**n // 2
        reps = REPS if n < 7 else max(3, REPS // 2)
        t_ours, t_theirs = interleaved(lambda: core.synthesize_qcircuit(u, list(range(n))),
                                       lambda: qs_decomposition(u), reps)
        print(f"{n:>6} {our_two_qubit_count(ours):>8} {formula:>8} {qiskit_cx_count(theirs):>10} "
              f"{1e3 * t_ours:>9.2f} {1e3 * t_theirs:>10.2f} {t_theirs / t_ours:>12.2f}")


def main():
    import qiskit

    print(f"qiskit {qiskit.__version__}; one thread on each side; {REPS} interleaved repetitions")
    rng = np.random.default_rng(2026)
    two_qubit_part(rng)
    shannon_part(rng)


if __name__ == "__main__":
    main()
