"""Whole runs of short programs on small states: a random program of 400 RX and
CZ gates (seeded per size) run from Python with CPUQVM.run(prog, 1) against
qulacs QuantumCircuit.update_quantum_state, one thread, ns per gate.

This is the case of variational algorithms: a program of 4 to 16 qubits run
thousands of times, where whatever the machine does before simulating (its
preparation of the program, copies of operation lists) is most of the cost.

Fair by construction:
- one thread on every side, the same CPU (a child process under
  `taskset -c CPU`, OMP_NUM_THREADS=1 before any simulator loads);
- the final states are checked equal (1e-10) before anything is timed;
- rounds interleave ours and qulacs; each figure is the median over rounds of
  the time per gate; each round repeats the run enough times to last a few ms;
- programs and circuits are built before the clock; each side starts from
  |0...0> inside the clock and ends with its full state (our run writes the
  final amplitudes into its record; qulacs updates its state in place).

Usage (from the repository root, after bench/peers/setup_venv.sh):
    bench/peers/.venv/bin/python bench/peers/small_run_peers.py [--python build/python]
        [--qubits 4,8,10,11,12,14,16] [--rounds 15] [--cpu 6] [--gates 400]
--python names the directory holding our module (another build's, for a
before/after comparison).
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def program_rule(n, gates):
    rng = random.Random(1000 + n)
    out = []
    for _ in range(gates):
        if rng.random() < 0.5:
            out.append(("rx", rng.randrange(n), None, rng.uniform(-3.1, 3.1)))
        else:
            a, b = rng.sample(range(n), 2)
            out.append(("cz", a, b, None))
    return out


def ours_program(v, rule):
    prog = v.QProg()
    for kind, a, b, t in rule:
        prog << (v.RX(a, t) if kind == "rx" else v.CZ(a, b))
    return prog


def qulacs_circuit(n, rule):
    import qulacs
    from qulacs import gate as G
    # qulacs has used both signs for its rotations: take the one that matches
    # exp(-i t X / 2) on a probe.
    probe = qulacs.QuantumState(1)
    G.RX(0, 0.3).update_quantum_state(probe)
    sign = 1.0 if probe.get_vector()[1].imag < 0 else -1.0
    c = qulacs.QuantumCircuit(n)
    for kind, a, b, t in rule:
        c.add_gate(G.RX(a, sign * t) if kind == "rx" else G.CZ(a, b))
    return c


def child(args):
    sys.path.insert(0, os.path.abspath(args.python))
    import qulacs
    from vantrel3 import core as v
    rows = []
    for n in [int(x) for x in args.qubits.split(",")]:
        rule = program_rule(n, args.gates)
        prog = ours_program(v, rule)
        circ = qulacs_circuit(n, rule)
        vm = v.CPUQVM()
        st = qulacs.QuantumState(n)
        vm.run(prog, 1)
        circ.update_quantum_state(st)
        err = np.max(np.abs(np.asarray(vm.result_state()) - st.get_vector()))
        if err > 1e-10:
            sys.exit(f"{n} qubits: our final state and qulacs' differ by {err}")

        def ours():
            vm.run(prog, 1)

        def theirs():
            st.set_zero_state()
            circ.update_quantum_state(st)

        # Repetitions per round: enough for about 5 ms of the slower side.
        t0 = time.perf_counter()
        ours()
        theirs()
        once = max(time.perf_counter() - t0, 1e-7)
        reps = max(1, int(5e-3 / once))
        times = {"ours": [], "qulacs": []}
        for _ in range(args.rounds):
            for name, f in (("ours", ours), ("qulacs", theirs)):
                t0 = time.perf_counter()
                for _ in range(reps):
                    f()
                times[name].append((time.perf_counter() - t0) / reps / args.gates)
        rows.append((n, {k: statistics.median(t) * 1e9 for k, t in times.items()}))
    print(json.dumps(rows))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", default=os.path.join(ROOT, "build", "python"))
    ap.add_argument("--qubits", default="4,8,10,11,12,14,16")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--gates", type=int, default=400)
    ap.add_argument("--cpu", default="6")
    ap.add_argument("--child", action="store_true")
    args = ap.parse_args()
    if args.child:
        child(args)
        return
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run(["taskset", "-c", args.cpu, sys.executable, os.path.abspath(__file__), "--child",
                          "--python", args.python, "--qubits", args.qubits, "--rounds", str(args.rounds),
                          "--gates", str(args.gates)], env=env, check=True, capture_output=True, text=True)
    print(f"{args.gates} random RX/CZ gates, one thread on CPU {args.cpu}; ns per gate, medians of "
          f"{args.rounds} interleaved rounds; ours: {args.python}")
    print(f"{'n':>3} {'ours':>9} {'qulacs':>9} {'ratio':>6}")
    for n, m in json.loads(out.stdout):
        print(f"{n:>3} {m['ours']:>9.0f} {m['qulacs']:>9.0f} {m['ours'] / m['qulacs']:>6.2f}")


if __name__ == "__main__":
    main()
