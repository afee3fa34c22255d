"""Matrix-product-state simulation of one circuit in vantrel3 (MPSQVM), in
qiskit-aer's matrix_product_state method and in quimb's CircuitMPS, in one
run: times, largest bond, discarded weight, and a shared check that <Z> of
every qubit agrees to 1e-8 before anything is timed.

Circuits: a 1-D brickwork of random two-qubit gates (each written as the
same 3-CNOT sequence of one-qubit rotations and CNOTs on every side) on 50
and 100 qubits at depth 6 to 10 ("brick"); the same brickwork with each
block one random SU(4) matrix gate on every side ("su4": ours a QOracle,
aer a unitary, quimb a raw gate array); and GHZ on 100 qubits. No bond cap; the
cut-offs are comparable: ours drops singular values at or below 1e-9, quimb
the same (cutoff 1e-9, mode "abs"), aer drops a tail of squared weight below
1e-18. Aer runs with enable_truncation=False (its qubit truncation gives
wrong <Z> from 26 qubits up).

Threads: THREADS (default 1) for every side: OMP_NUM_THREADS for ours and
aer's max_parallel_threads / mps_omp_threads, BLAS threads for quimb through
threadpoolctl (quimb is also timed at QUIMB_THREADS, default 8, since it is
faster on one). Runs are interleaved (ours, aer, quimb, ours, ...) and the
median of REPS (default 3) is reported. Only the simulation is inside the
clock: circuits are built before, <Z> read after.

Aer's own OpenBLAS has been seen to crash (a segmentation fault in its
zgesvd) on the su4 cases when its first circuit is a large one, and now and
then after; the default order runs the small cases first, and a crashed run
is simply run again.

SEPARATE=1 runs every timed run in a process of its own (same interleaving,
same check of <Z> against ours before timing).

Run from the repository root after bench/peers/setup_mps.sh:
    THREADS=1 bench/peers/.venv/bin/python bench/peers/mps_peers.py
"""
import os
import statistics
import sys
import time

THREADS = int(os.environ.get("THREADS", "1"))
os.environ["OMP_NUM_THREADS"] = str(THREADS)
os.environ.setdefault("OPENBLAS_NUM_THREADS", str(THREADS))

import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# VANTREL3_PYTHON: the build whose package is measured (two builds are
# compared by one run each, against the same peers).
sys.path.insert(0, os.environ.get("VANTREL3_PYTHON", os.path.join(ROOT, "build", "python")))
# ZDUMP: a folder where our <Z> of every case is kept (case.npy), to check
# that two builds give the same results.
ZDUMP = os.environ.get("ZDUMP")

REPS = int(os.environ.get("REPS", "3"))
QUIMB_THREADS = int(os.environ.get("QUIMB_THREADS", "8"))
# Sides left out by name, comma-separated (e.g. SKIP=qiskit-aer).
SKIP = [name for name in os.environ.get("SKIP", "").split(",") if name]
CASES = os.environ.get(
    "CASES",
    "brick:50:6,brick:50:8,brick:100:6,brick:100:8,brick:50:10,"
    "su4:50:6,su4:50:8,su4:100:6,su4:100:8,ghz:100:0").split(",")


def random_su4(rng):
    """A Haar-random 4x4 unitary scaled to determinant 1."""
    z = (rng.standard_normal((4, 4)) + 1j * rng.standard_normal((4, 4))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    u = q * (np.diag(r) / np.abs(np.diag(r)))
    return u / np.linalg.det(u) ** 0.25


def circuit(kind, n, depth, seed=7):
    """A list of gates: ('ry'|'rz', q, angle), ('cx', c, t) or ('u4', q, q + 1, U),
    U's index having its first listed qubit as the low bit."""
    gates = []
    if kind == "ghz":
        gates.append(("h", 0, 0.0))
        gates += [("cx", q, q + 1) for q in range(n - 1)]
        return gates
    rng = np.random.default_rng(seed)
    if kind == "su4":
        for layer in range(depth):
            gates += [("u4", q, q + 1, random_su4(rng)) for q in range(layer % 2, n - 1, 2)]
        return gates
    for layer in range(depth):
        for q in range(layer % 2, n - 1, 2):
            a = rng.uniform(-np.pi, np.pi, 15)
            b = iter(a)
            for t in (q, q + 1):
                gates += [("rz", t, next(b)), ("ry", t, next(b)), ("rz", t, next(b))]
            for _ in range(3):
                gates += [("cx", q, q + 1), ("ry", q, next(b)), ("rz", q + 1, next(b))]
    return gates


def ours(n, gates):
    from vantrel3 import core

    prog = core.QProg()
    for g in gates:
        if g[0] == "u4":
            prog << core.QOracle([g[1], g[2]], g[3])
        elif g[0] == "cx":
            prog << core.CNOT(g[1], g[2])
        elif g[0] == "h":
            prog << core.H(g[1])
        elif g[0] == "ry":
            prog << core.RY(g[1], g[2])
        else:
            prog << core.RZ(g[1], g[2])
    vm = core.MPSQVM()

    def run():
        vm.run(prog, 0)
        return vm

    def z(vm):
        return np.array([vm.expectation_value_pauli([q]).real for q in range(n)])

    def info(vm):
        return vm.max_bond_dimension(), vm.discarded_weight()

    return run, z, info


def aer(n, gates):
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator

    qc = QuantumCircuit(n)
    for g in gates:
        if g[0] == "u4":
            # qiskit reads the matrix with its first listed qubit as the low bit too.
            qc.unitary(g[3], [g[1], g[2]])
        elif g[0] == "cx":
            qc.cx(g[1], g[2])
        elif g[0] == "h":
            qc.h(g[1])
        elif g[0] == "ry":
            qc.ry(g[2], g[1])
        else:
            qc.rz(g[2], g[1])
    sim = AerSimulator(method="matrix_product_state", matrix_product_state_truncation_threshold=1e-18,
                       enable_truncation=False, max_parallel_threads=THREADS, mps_omp_threads=THREADS,
                       mps_lapack=True)
    timed = qc  # h, cx, ry, rz run as they are (transpile refuses 64 qubits and more)
    checked = timed.copy()
    for q in range(n):
        checked.save_expectation_value(Pauli("Z"), [q], label="z%d" % q)
    checked.save_matrix_product_state(label="mps")

    def run():
        return sim.run(timed, shots=1).result()

    def z(_):
        data = sim.run(checked, shots=1).result().data(0)
        return np.array([data["z%d" % q] for q in range(n)])

    def info(_):
        data = sim.run(checked, shots=1).result().data(0)
        gammas, lambdas = data["mps"]
        return max([len(l) for l in lambdas] + [1]), float("nan")

    return run, z, info


def quimb(n, gates, threads):
    import quimb as qu
    import quimb.tensor as qtn
    from threadpoolctl import threadpool_limits

    opts = dict(cutoff=1e-9, cutoff_mode="abs", max_bond=None)
    Z = qu.pauli("Z")
    # quimb reads a gate's first listed qubit as the high bit: swap the two
    # bits of each matrix (before the clock) so that it acts on (q, q + 1).
    flipped = {id(g): g[3].reshape(2, 2, 2, 2).transpose(1, 0, 3, 2).reshape(4, 4) for g in gates if g[0] == "u4"}

    def run():
        with threadpool_limits(threads):
            circ = qtn.CircuitMPS(n, gate_opts=opts)
            for g in gates:
                if g[0] == "u4":
                    circ.apply_gate(flipped[id(g)], g[1], g[2])
                elif g[0] == "cx":
                    circ.apply_gate("CX", g[1], g[2])
                elif g[0] == "h":
                    circ.apply_gate("H", g[1])
                elif g[0] == "ry":
                    circ.apply_gate("RY", g[2], g[1])
                else:
                    circ.apply_gate("RZ", g[2], g[1])
        return circ

    def z(circ):
        return np.array([circ.local_expectation(Z, q).real for q in range(n)])

    def info(circ):
        return circ.psi.max_bond(), float("nan")

    return run, z, info


def sides_of(n, gates):
    sides = {"vantrel3": ours(n, gates), "qiskit-aer": aer(n, gates), "quimb/%d" % THREADS: quimb(n, gates, THREADS)}
    if QUIMB_THREADS != THREADS:
        sides["quimb/%d" % QUIMB_THREADS] = quimb(n, gates, QUIMB_THREADS)
    if SKIP:
        sides = {name: side for name, side in sides.items() if name.split("/")[0] not in SKIP}
    return sides


def worker(case, only):
    """One side of one case in this process: its <Z> checked against ZREF
    (or written to ZOUT), then one timed run. Prints one line for main_separate."""
    kind, n, depth = case.split(":")
    n, depth = int(n), int(depth)
    gates = circuit(kind, n, depth)
    run, z, info = sides_of(n, gates)[only]
    out = run()
    zs = z(out)
    if os.environ.get("ZOUT"):
        np.save(os.environ["ZOUT"], zs)
    if os.environ.get("ZREF"):
        d = float(np.max(np.abs(zs - np.load(os.environ["ZREF"]))))
        if d > 1e-8:
            print("DIFF %.3e" % d)
            return
    bond, disc = info(out)
    t0 = time.perf_counter()
    run()
    print("TIME %.6f %d %.6g" % (time.perf_counter() - t0, bond, disc))


def aer_blas_env():
    """AER_BLAS (SEPARATE=1 only): "own" (default) runs Aer on the OpenBLAS
    0.3.15 its wheel bundles, which segfaults in zgesvd (its zgemv_n kernel)
    on AVX-512 cores here; "coretype:NAME" keeps that OpenBLAS on the kernels
    of NAME (Prescott runs); "mkl" puts the mkl wheel's BLAS/LAPACK in front of
    it (LD_PRELOAD, MKL_NUM_THREADS=THREADS), faster than its own."""
    how = os.environ.get("AER_BLAS", "own")
    if how.startswith("coretype:"):
        return {"OPENBLAS_CORETYPE": how.split(":", 1)[1]}
    if how == "mkl":
        lib = os.path.join(sys.prefix, "lib", "libmkl_rt.so.3")
        return {"LD_PRELOAD": lib, "MKL_NUM_THREADS": str(THREADS)}
    return {}


def main_separate():
    """Every run in a process of its own (SEPARATE=1): a peer whose bundled
    BLAS crashes depending on what else the process has done (Aer's OpenBLAS
    0.3.15 in zgesvd once our library has run in the same process) is then
    measured as it runs alone. Rounds stay interleaved (ours, aer, quimb,
    ours, ...), medians of REPS; only the simulation is inside the clock."""
    import subprocess
    import tempfile
    print("threads %d, reps %d (median), one process per run, aer on BLAS %s"
          % (THREADS, REPS, os.environ.get("AER_BLAS", "own")))
    print("%-14s %-14s %10s %9s %12s" % ("case", "simulator", "seconds", "max bond", "discarded"))
    tmp = tempfile.mkdtemp()
    for case in CASES:
        names = [name for name in ["vantrel3", "qiskit-aer", "quimb/%d" % THREADS, "quimb/%d" % QUIMB_THREADS]
                 if name.split("/")[0] not in SKIP]
        names = list(dict.fromkeys(names))
        ref = os.path.join(tmp, case.replace(":", "_") + ".npy")

        def one(name, extra):
            env = dict(os.environ, ONLY=name, CASES=case, **extra)
            if name == "qiskit-aer":
                env.update(aer_blas_env())
            env.pop("SEPARATE", None)
            for _ in range(3):  # a crashed run is run again
                r = subprocess.run([sys.executable, os.path.abspath(__file__)], env=env, capture_output=True, text=True)
                if r.returncode == 0:
                    return r.stdout.strip().splitlines()[-1]
                crashes[name] = crashes.get(name, 0) + 1
            return "CRASH"

        crashes = {}
        first = one("vantrel3", {"ZOUT": ref})
        if ZDUMP:
            os.makedirs(ZDUMP, exist_ok=True)
            np.save(os.path.join(ZDUMP, case.replace(":", "_") + ".npy"), np.load(ref))
        times = {name: [] for name in names}
        infos = {"vantrel3": first}
        for _ in range(REPS):
            for name in names:
                line = one(name, {"ZREF": ref})
                infos[name] = line
                if line.startswith("TIME"):
                    times[name].append(float(line.split()[1]))
        for name in names:
            line = infos[name]
            if not times[name]:
                print("%-14s %-14s %s" % (case, name, line))
                continue
            _, _, bond, disc = line.split()
            note = "  (%d crashed runs redone)" % crashes[name] if crashes.get(name) else ""
            print("%-14s %-14s %10.3f %9d %12.3g%s" % (case, name, statistics.median(times[name]), int(bond),
                                                        float(disc), note))
        sys.stdout.flush()


def main():
    print("threads %d, reps %d (median), quimb also at %d BLAS threads" % (THREADS, REPS, QUIMB_THREADS))
    print("%-14s %-14s %10s %9s %12s" % ("case", "simulator", "seconds", "max bond", "discarded"))
    for case in CASES:
        kind, n, depth = case.split(":")
        n, depth = int(n), int(depth)
        gates = circuit(kind, n, depth)
        sides = sides_of(n, gates)
        # Results first: <Z> of every qubit must agree before any timing.
        ref = None
        infos = {}
        for name, (run, z, info) in sides.items():
            out = run()
            zs = z(out)
            infos[name] = info(out)
            if ref is None:
                ref = zs
                if ZDUMP:
                    os.makedirs(ZDUMP, exist_ok=True)
                    np.save(os.path.join(ZDUMP, case.replace(":", "_") + ".npy"), zs)
            elif np.max(np.abs(zs - ref)) > 1e-8:
                print("%-14s %-14s <Z> differs from vantrel3 by %.2e: not timed" % (case, name, np.max(np.abs(zs - ref))))
                infos[name] = None
        times = {name: [] for name in sides}
        for _ in range(REPS):
            for name, (run, z, info) in sides.items():
                if infos[name] is None:
                    continue
                t0 = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - t0)
        for name in sides:
            if infos[name] is None:
                continue
            bond, disc = infos[name]
            print("%-14s %-14s %10.3f %9d %12.3g" % (case, name, statistics.median(times[name]), bond, disc))
        sys.stdout.flush()


if __name__ == "__main__":
    if os.environ.get("ONLY"):
        worker(CASES[0], os.environ["ONLY"])
    elif os.environ.get("SEPARATE") == "1":
        main_separate()
    else:
        main()
