"""Public benchmark circuits (MQT Bench) on our MPSQVM, on qiskit-aer's
matrix_product_state method and, where it runs, on quimb's CircuitMPS.

Circuits: MQT Bench at the INDEP level, translated at optimisation level 0,
final measurements and barriers removed. Generators that draw at random
(graphstate, randomcircuit, the parameters of qaoa and vqe_*) are fed a
fixed seed: Python's `random` and numpy's global generator are seeded
before each circuit is made. A case is "name:size" or "name:size:seed"
(seed 1 by default). Each circuit is made once and written as QPY, so every
side and every round runs the very same gates.

What is timed, on every side: the simulation of the whole circuit and <Z_i>
for every qubit i (ours: MPSQVM.run with no shots, then
expectation_value_pauli for each qubit; aer: one run with a saved
expectation value per qubit; quimb: the circuit's gates, then
local_expectation per qubit). Nothing else is inside the clock: the circuit
is read and converted before it.

Checks, before a time counts: the <Z_i> of every side agree with the first
side's to 1e-8 (a side that differs is reported, not timed). On a graph
state every <Z_i> is 0 whatever the errors, so there every side also gives
the stabilisers X_i * prod_{j in N(i)} Z_j, which must all be 1 to 1e-8
(ours: the circuit with H on one colour class of a 3-colouring of the
graph, then <Z_i prod Z_j> for the qubits i of that class; aer: saved Pauli
expectations; outside the clock, in the same process after the timed run).

Fairness: every run is a process of its own (a side cannot warm the
other's caches or load its libraries), pinned with taskset to the same
cores (CPUS, default the first THREADS cores), with OMP_NUM_THREADS,
MKL_NUM_THREADS and OPENBLAS_NUM_THREADS set to the thread count on every
side; aer also gets max_parallel_threads and mps_omp_threads, quimb a
threadpoolctl limit. Rounds are interleaved (ours, aer, quimb, ours, ...)
and the median of REPS rounds is reported. A run that passes CAP seconds is
stopped and reported as "> CAP", not waited on.

Cut-offs are comparable: ours drops singular values at or below 1e-9 and
has no bond cap; aer runs with enable_truncation=False (its qubit
truncation gives wrong <Z> on larger circuits), a truncation threshold of
1e-18 on squared weights and mps_lapack (its own SVD is far slower); quimb
with cutoff 1e-9 ("abs") and no bond cap. Aer's bundled OpenBLAS crashes in
zgesvd on AVX-512 cores here, so by default Aer runs on the mkl wheel's
BLAS/LAPACK (AER_BLAS=mkl, LD_PRELOAD; AER_BLAS=own keeps its own and
reruns crashed runs up to twice).

Environment: THREADS (a comma-separated list, default "1,4"), REPS
(default 3), CAP (seconds per run, default 300), CASES (comma-separated
cases, default the list below), SIDES (default "vantrel3,qiskit-aer,quimb"),
VANTREL3_PYTHON (the build's python folder, default build/python),
VANTREL3_BEFORE (another build's python folder, run as the side
"vantrel3-before" when SIDES names it: before/after in the same rounds),
CPUS (taskset list for all runs; default 0..THREADS-1).

Run from the repository root after bench/peers/setup_mps.sh:
    bench/peers/.venv/bin/python bench/peers/mps_public.py
One case's gates for bench/tools/mps_chain_trace (how our chain carries it):
    bench/peers/.venv/bin/python bench/peers/mps_public.py --dump hhl:20 hhl20.txt
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_CASES = ("graphstate:30:1,graphstate:30:2,graphstate:30:3,graphstate:50:1,graphstate:50:2,"
                 "graphstate:50:3,graphstate:80:1,graphstate:80:2,bmw_quark_copula:20,randomcircuit:20,"
                 "vqe_two_local:20,qft:30,dj:80,qaoa:20,hhl:20")
SIDES = [s for s in os.environ.get("SIDES", "vantrel3,qiskit-aer,quimb").split(",") if s]


# ----------------------------------------------------------------- circuits

def make_circuit(name, size, seed):
    """The MQT Bench circuit, INDEP level at optimisation level 0, without
    final measurements and barriers."""
    import random

    import numpy as np
    from mqt.bench import BenchmarkLevel, get_benchmark

    random.seed(seed)
    np.random.seed(seed)
    qc = get_benchmark(name, BenchmarkLevel.INDEP, size, opt_level=0)
    qc.remove_final_measurements(inplace=True)
    # Composite gates the level leaves whole (dj's oracle, hhl's inverse
    # QFT) are opened up until only standard gates remain.
    from qiskit.circuit.library import get_standard_gate_name_mapping
    standard = set(get_standard_gate_name_mapping()) | {"barrier"}
    for _ in range(10):
        composite = {ins.operation.name for ins in qc.data if ins.operation.name not in standard}
        if not composite:
            break
        qc = qc.decompose(gates_to_decompose=sorted(composite))
    out = qc.copy_empty_like()
    for ins in qc.data:
        if ins.operation.name != "barrier":
            out.append(ins)
    names = {ins.operation.name for ins in out.data}
    if names & {"measure", "reset"} or any(ins.clbits for ins in out.data):
        raise RuntimeError("%s-%d keeps mid-circuit measurements or resets" % (name, size))
    return out


def gate_list(qc):
    """[(name, [qubits], matrix or None)]: the circuit's gates with qubit
    indices; the matrix is qiskit's (first listed qubit the low bit)."""
    from qiskit.quantum_info import Operator

    gates = []
    for ins in qc.data:
        op = ins.operation
        qubits = [qc.find_bit(q).index for q in ins.qubits]
        if op.name in ("global_phase", "id", "delay"):
            continue
        gates.append((op.name, qubits, Operator(op).data))
    return gates


def graph_edges(gates):
    """The edges of a graph state: its CZ gates."""
    return [tuple(q) for name, q, _ in gates if name == "cz"]


def colour_classes(n, edges):
    """A greedy colouring: lists of qubits no two of which are neighbours."""
    nbr = {q: set() for q in range(n)}
    for a, b in edges:
        nbr[a].add(b)
        nbr[b].add(a)
    colour = {}
    for q in range(n):
        used = {colour[j] for j in nbr[q] if j in colour}
        colour[q] = min(c for c in range(len(used) + 1) if c not in used)
    classes = {}
    for q, c in colour.items():
        classes.setdefault(c, []).append(q)
    return list(classes.values()), nbr


# ----------------------------------------------------------------- sides

# Kinds our package names directly (the same matrices as qiskit's); every
# other gate goes in as a matrix gate with qiskit's own matrix.
OUR_NAMED = {"h": "H", "x": "X", "y": "Y", "z": "Z", "s": "S", "t": "T", "cx": "CNOT", "cz": "CZ", "swap": "SWAP"}


def ours(n, gates, threads):
    from vantrel3 import core

    def program(extra_h=()):
        prog = core.QProg()
        for name, q, m in gates:
            if name in OUR_NAMED:
                prog << getattr(core, OUR_NAMED[name])(*q)
            elif name == "ccx":
                prog << core.TOFFOLI(q[0], q[1], q[2])
            else:
                prog << core.QOracle(q, m)
        for q in extra_h:
            prog << core.H(q)
        return prog

    prog = program()
    vm = core.MPSQVM()

    def run():
        vm.run(prog, 0)
        return [vm.expectation_value_pauli([q]).real for q in range(n)]

    def stabilisers(edges):
        classes, nbr = colour_classes(n, edges)
        out = {}
        for cls in classes:
            check = core.MPSQVM()
            check.run(program(cls), 0)
            for i in cls:
                out[i] = check.expectation_value_pauli([i] + sorted(nbr[i])).real
        return [out[i] for i in range(n)]

    def bond():
        return vm.max_bond_dimension()

    return run, stabilisers, bond


def aer(n, gates, threads, qc):
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator

    sim = AerSimulator(method="matrix_product_state", matrix_product_state_truncation_threshold=1e-18,
                       enable_truncation=False, max_parallel_threads=threads, mps_omp_threads=threads,
                       mps_lapack=True)
    # Gates Aer's MPS does not take (cry, for one) go in as their matrices.
    supported = set(sim.configuration().basis_gates)
    if any(ins.operation.name not in supported for ins in qc.data):
        from qiskit.circuit.library import UnitaryGate
        from qiskit.quantum_info import Operator

        plain = qc.copy_empty_like()
        for ins in qc.data:
            op = ins.operation
            plain.append(op if op.name in supported else UnitaryGate(Operator(op)), ins.qubits)
        qc = plain
    timed = qc.copy()
    for q in range(n):
        timed.save_expectation_value(Pauli("Z"), [q], label="z%d" % q)

    def run():
        data = sim.run(timed, shots=1).result().data(0)
        return [float(data["z%d" % q]) for q in range(n)]

    def stabilisers(edges):
        _, nbr = colour_classes(n, edges)
        checked = qc.copy()
        for i in range(n):
            js = sorted(nbr[i])
            # qiskit's Pauli labels read right to left: the first listed qubit is the last letter.
            checked.save_expectation_value(Pauli("Z" * len(js) + "X"), [i] + js, label="s%d" % i)
        data = sim.run(checked, shots=1).result().data(0)
        return [float(data["s%d" % i]) for i in range(n)]

    def bond():
        return -1

    return run, stabilisers, bond


def quimb(n, gates, threads):
    import numpy as np
    import quimb as qu
    import quimb.tensor as qtn
    from threadpoolctl import threadpool_limits

    opts = dict(cutoff=1e-9, cutoff_mode="abs", max_bond=None)
    Z = qu.pauli("Z")
    state = {}

    def run():
        with threadpool_limits(threads):
            circ = qtn.CircuitMPS(n, gate_opts=opts)
            for _, q, m in gates:
                # quimb reads a gate's first listed qubit as the high bit.
                circ.apply_gate(np.asarray(m), *reversed(q))
            state["c"] = circ
            return [float(circ.local_expectation(Z, q).real) for q in range(n)]

    def stabilisers(edges):
        _, nbr = colour_classes(n, edges)
        psi = state["c"].psi
        X = qu.pauli("X")
        out = []
        for i in range(n):
            ops = {i: X}
            ops.update({j: Z for j in nbr[i]})
            bra = psi.copy()
            ket = psi.copy()
            for q, o in ops.items():
                ket.gate_(o, q, contract=True)
            out.append(float((bra.H @ ket).real))
        return out

    def bond():
        return state["c"].psi.max_bond()

    return run, stabilisers, bond


def worker():
    """One timed run of one side in this process: prints one JSON line."""
    from qiskit import qpy

    threads = int(os.environ["THREADS_ONE"])
    with open(os.environ["QPY"], "rb") as f:
        qc = qpy.load(f)[0]
    n = qc.num_qubits
    gates = gate_list(qc)
    side = os.environ["ONLY"]
    if side in ("vantrel3", "vantrel3-before"):
        run, stabilisers, bond = ours(n, gates, threads)
    elif side == "qiskit-aer":
        run, stabilisers, bond = aer(n, gates, threads, qc)
    else:
        run, stabilisers, bond = quimb(n, gates, threads)
    t0 = time.perf_counter()
    z = run()
    seconds = time.perf_counter() - t0
    out = {"seconds": seconds, "z": z, "bond": int(bond())}
    if os.environ.get("GRAPH") == "1":
        out["stab"] = stabilisers(graph_edges(gates))
    print("RESULT " + json.dumps(out))


# ----------------------------------------------------------------- driver

def aer_blas_env(threads):
    how = os.environ.get("AER_BLAS", "mkl")
    if how == "mkl":
        lib = os.path.join(sys.prefix, "lib", "libmkl_rt.so.3")
        return {"LD_PRELOAD": lib}
    return {}


def one_run(side, path, threads, cpus, graph, cap):
    env = dict(os.environ, ONLY=side, QPY=path, THREADS_ONE=str(threads), GRAPH="1" if graph else "0",
               OMP_NUM_THREADS=str(threads), MKL_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
    env["PYTHONPATH"] = os.environ.get("VANTREL3_PYTHON", os.path.join(ROOT, "build", "python"))
    if side == "vantrel3-before":
        env["PYTHONPATH"] = os.environ["VANTREL3_BEFORE"]
    if side == "qiskit-aer":
        env.update(aer_blas_env(threads))
    tries = 3 if side == "qiskit-aer" and os.environ.get("AER_BLAS", "mkl") == "own" else 1
    for _ in range(tries):
        try:
            r = subprocess.run(["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__)], env=env,
                               capture_output=True, text=True, timeout=cap)
        except subprocess.TimeoutExpired:
            return {"capped": True}
        for line in r.stdout.splitlines():
            if line.startswith("RESULT "):
                return json.loads(line[len("RESULT "):])
    return {"failed": (r.stderr.strip().splitlines() or ["exit %d" % r.returncode])[-1][:120]}


def main():
    from qiskit import qpy

    threads_list = [int(t) for t in os.environ.get("THREADS", "1,4").split(",")]
    reps = int(os.environ.get("REPS", "3"))
    cap = float(os.environ.get("CAP", "300"))
    cases = os.environ.get("CASES", DEFAULT_CASES).split(",")
    tmp = tempfile.mkdtemp()
    print("sides %s, reps %d (median), cap %.0f s, one process per run, aer on BLAS %s"
          % (",".join(SIDES), reps, cap, os.environ.get("AER_BLAS", "mkl")))
    print("%-22s %3s %-15s %10s %8s %8s  %s" % ("case", "thr", "side", "seconds", "vs aer", "bond", "check"))
    for case in cases:
        parts = case.split(":")
        name, size = parts[0], int(parts[1])
        seed = int(parts[2]) if len(parts) > 2 else 1
        qc = make_circuit(name, size, seed)
        path = os.path.join(tmp, case.replace(":", "_") + ".qpy")
        with open(path, "wb") as f:
            qpy.dump(qc, f)
        graph = name == "graphstate"
        for threads in threads_list:
            cpus = os.environ.get("CPUS", "0-%d" % (threads - 1) if threads > 1 else "0")
            times = {s: [] for s in SIDES}
            notes = {s: "" for s in SIDES}
            bonds = {s: -1 for s in SIDES}
            ref = None
            for _ in range(reps):
                for side in SIDES:
                    if notes[side].startswith((">", "DIFF", "FAILED", "STAB")):
                        continue  # capped, wrong or failed once: not run again
                    r = one_run(side, path, threads, cpus, graph, cap)
                    if r.get("capped"):
                        notes[side] = "> %.0f s" % cap
                        continue
                    if "failed" in r:
                        notes[side] = "FAILED " + r["failed"]
                        continue
                    if ref is None:
                        ref = r["z"]
                    d = max(abs(a - b) for a, b in zip(r["z"], ref))
                    if d > 1e-8:
                        notes[side] = "DIFF %.1e" % d
                        continue
                    if graph:
                        s = max(abs(v - 1.0) for v in r["stab"])
                        if s > 1e-8:
                            notes[side] = "STAB %.1e" % s
                            continue
                    notes[side] = "ok" + (" (stabilisers)" if graph else "")
                    times[side].append(r["seconds"])
                    bonds[side] = r["bond"]
            aer_t = statistics.median(times["qiskit-aer"]) if times.get("qiskit-aer") else None
            for side in SIDES:
                if times[side]:
                    t = statistics.median(times[side])
                    ratio = "%.3f" % (t / aer_t) if aer_t else "-"
                    print("%-22s %3d %-15s %10.3f %8s %8s  %s" % (case, threads, side, t, ratio,
                                                                      bonds[side] if bonds[side] >= 0 else "-",
                                                                      notes[side]))
                else:
                    print("%-22s %3d %-15s %10s %8s %8s  %s" % (case, threads, side, "-", "-", "-", notes[side]))
            sys.stdout.flush()


def dump(case, path):
    """Writes one case's gates for bench/tools/mps_chain_trace: "n N", then a
    line per gate, "u K q1 .. qK" and the 2^K x 2^K matrix row by row as
    real and imaginary parts, the first listed qubit the most significant
    bit of its index (qiskit's is the least: the bits are reversed)."""
    parts = case.split(":")
    qc = make_circuit(parts[0], int(parts[1]), int(parts[2]) if len(parts) > 2 else 1)
    with open(path, "w") as f:
        f.write("n %d\n" % qc.num_qubits)
        for _, q, m in gate_list(qc):
            k = len(q)
            if k > 2:
                raise SystemExit("%s has a gate on %d qubits; the trace takes one and two" % (case, k))
            d = 1 << k
            rev = [int(format(i, "0%db" % k)[::-1], 2) for i in range(d)]
            entries = " ".join("%.17g %.17g" % (m[rev[r], rev[c]].real, m[rev[r], rev[c]].imag)
                               for r in range(d) for c in range(d))
            f.write("u %d %s %s\n" % (k, " ".join(map(str, q)), entries))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--dump":
        dump(sys.argv[2], sys.argv[3])
    elif os.environ.get("ONLY"):
        worker()
    else:
        main()
