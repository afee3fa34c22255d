"""Whole programs against the peers: ours (CPUQVM<double>, CPUQVM<float>),
Qiskit Aer (statevector, fusion on), qsimcirq (max_fused_gate_size 2 and 4)
and qulacs, on

  qft     n H and n(n-1)/2 controlled phases,
  layers  20 layers of U3 on every qubit and a CZ brickwork,
  qv      quantum-volume style: n layers of random SU(4) on random qubit
          pairs; each SU(4) is written as U3 x U3, CNOT, RZ x RY, CNOT, RY,
          CNOT, U3 x U3 (the universal three-CNOT form, random angles), the
          gate set every simulator here reads;

and noisy sampling: the 20-qubit GHZ ladder (H, then CNOTs down the line,
all measured) with a depolarizing error and with amplitude damping (Kraus)
after every gate, 1000 shots, ours against Aer's statevector trajectories.

Fair by construction:
- one thread count on every side: the harness re-runs itself under
  `taskset -c 0-(T-1)` with OMP_NUM_THREADS=T, and passes T to Aer
  (max_parallel_threads) and qsim (cpu_threads); qulacs and ours read
  OMP_NUM_THREADS; our runner inherits both;
- final states are checked equal at 12 qubits before any timing (fidelity
  with our double state within 1e-10 for double sides, 1e-5 for single
  precision), on each program and on a QFT preceded by a random U3 layer
  (from |0...0> the QFT's controlled phases act on |0> and would go unchecked);
- rounds interleave the sides (every side once in every round, in an order
  drawn anew for each round from a fixed seed) and each figure is the median
  over at least 5 rounds;
- every run starts on an idle machine: the harness waits --gap-ms (50)
  before each one. An OpenMP runtime keeps its threads spinning for a while
  after a parallel region (libgomp's, in qsim and Aer, about 20 ms on 7 of 8
  CPUs after a 20-qubit run; ours 0.5 ms), and a run started meanwhile
  shares the CPUs with them: with no pause our double run, which always
  came after qsim's, took 2.5 times as long at 20 qubits;
- circuits are built, read and translated before the clock starts; each run
  starts from |0...0>, includes the simulator's own fusion and ends in one
  amplitude (never a copy of the state):
    ours    C++ clock around CPUQVM<T>::run(prog, 1) and the read of
            amplitude 0 (bench/tools/program_runner; "run" includes our
            preparation of the program and the result record, whose final
            amplitudes are moved out for double and widened into a double
            copy for float; "sim" leaves out the record);
    aer     Aer's own time of the experiment (result.results[0].time_taken),
            the circuit ending in save_amplitudes([0]);
    qsim    wall clock around qsim's simulate call for amplitude 0, the cirq
            circuit translated beforehand;
    qulacs  wall clock around update_quantum_state and get_amplitude(0), on a
            state allocated (zero) before the clock;
- one simulator holds a state at a time (ours frees its machine after each
  run, the peers theirs);
- warm and cold apart: the warm rounds run every side in one long-lived
  process each (round 0, not counted, starts threads and touches memory);
  a cold run (--cold N rounds, on by default) is the first run of a fresh
  process, as a user's first run is: ours a new program_runner that loads
  the program and times its first run, each peer a new Python process that
  imports it and builds the circuit before its clock and times its first
  simulation the same way as warm. Cold rounds interleave the sides too and
  check amplitude 0 like the warm ones.

Usage (one command; prints a table of medians and ratios):
    bench/peers/run_whole_program.sh [BUILD_DIR] [--qubits 20,22,24,26] [--threads 8]
        [--rounds 5] [--programs qft,layers,qv,noisy] [--load 8] [--ours run,sim]
        [--shots 1000] [--damping-shots N] [--sides float|precision] [--baseline OTHER_BUILD] [--cold 5]
        [--vectors avx2|widest] [--base-vectors avx2|widest] [--gap-ms 50]
--sides float times only our float machine and qsim (the peer with a fused
float simulator); --sides precision our double and float machines and qsim
(what our float road is held to, without the slower peers); --baseline adds a second program_runner (another build of
ours, e.g. before a change) as the sides base_d_* / base_f_*, interleaved in
the same rounds, so before and after are measured side by side.
--load N runs everything under a background load of N spinning threads
(bench/peers/background.py). The machine may be shared: figures are rough
unless it is quiet.
"""
import argparse
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

LAYERS = 20
CHECK_QUBITS = 12


# ---------------------------------------------------------------- programs
# A program is a list of (name, qubits, params) over the gate set
# h, u3(theta, phi, lambda), cp(theta) (control, target), cz, cx (control,
# target), rz, ry; bit q of an amplitude index is qubit q.

def qft(n, seed=None):
    ops = []
    if seed is not None:  # the checked variant: a random product state first
        rng = np.random.default_rng(seed)
        ops += [("u3", [q], list(rng.uniform(0, 2 * math.pi, 3))) for q in range(n)]
    for j in range(n):
        ops.append(("h", [j], []))
        for k in range(j + 1, n):
            ops.append(("cp", [k, j], [math.pi / 2 ** (k - j)]))
    return ops


def random_layers(n, seed=7):
    rng = np.random.default_rng(seed)
    ops = []
    for layer in range(LAYERS):
        ops += [("u3", [q], list(rng.uniform(0, 2 * math.pi, 3))) for q in range(n)]
        ops += [("cz", [q, q + 1], []) for q in range(layer % 2, n - 1, 2)]
    return ops


def quantum_volume(n, seed=11):
    rng = np.random.default_rng(seed)
    ops = []
    angle = lambda k: list(rng.uniform(0, 2 * math.pi, k))
    for _ in range(n):
        perm = rng.permutation(n)
        for i in range(0, n - 1, 2):
            a, b = int(perm[i]), int(perm[i + 1])
            ops += [("u3", [a], angle(3)), ("u3", [b], angle(3)), ("cx", [b, a], []),
                    ("rz", [a], angle(1)), ("ry", [b], angle(1)), ("cx", [a, b], []),
                    ("ry", [b], angle(1)), ("cx", [b, a], []),
                    ("u3", [a], angle(3)), ("u3", [b], angle(3))]
    return ops


PROGRAMS = {"qft": qft, "layers": random_layers, "qv": quantum_volume}


def u3_matrix(t, p, l):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -np.exp(1j * l) * s], [np.exp(1j * p) * s, np.exp(1j * (p + l)) * c]])


def one_qubit_matrix(name, params):
    if name == "h":
        return np.array([[1, 1], [1, -1]]) / math.sqrt(2)
    if name == "u3":
        return u3_matrix(*params)
    t = params[0]
    if name == "rz":
        return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])
    if name == "ry":
        return np.array([[math.cos(t / 2), -math.sin(t / 2)], [math.sin(t / 2), math.cos(t / 2)]])
    raise ValueError(name)


# ---------------------------------------------------------------- ours (runner)
def tarvikir(n, ops, measure=False):
    lines = [f"QINIT {n}", f"CREG {n if measure else 1}"]
    for name, q, p in ops:
        args = ",".join(f"q[{x}]" for x in q)
        if name == "cx":
            name = "cnot"
        if name == "cp":
            name = "cr"
        if p:
            args += ",(" + ",".join(repr(float(x)) for x in p) + ")"
        lines.append(f"{name.upper()} {args}")
    if measure:
        lines += [f"MEASURE q[{q}],c[{q}]" for q in range(n)]
    return "\n".join(lines) + "\n"


class Runner:
    def __init__(self, binary, tmp):
        self.tmp = tmp
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        if not reply or reply.startswith("error"):
            raise RuntimeError(f"program_runner: '{line}' -> {reply or 'no reply'}")
        return reply.split()

    def load(self, name, n, ops):
        path = os.path.join(self.tmp, name + ".ir")
        with open(path, "w") as f:
            f.write(tarvikir(n, ops))
        self.ask(f"load {name} {path}")

    def time(self, name, precision, mode):
        _, t, re, im = self.ask(f"time {name} {precision} {mode}")
        return float(t), complex(float(re), float(im))

    def state(self, name, precision):
        path = os.path.join(self.tmp, "state.bin")
        self.ask(f"state {name} {precision} {path}")
        s = np.fromfile(path, dtype=np.complex128)
        os.remove(path)
        return s

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=30)


# ---------------------------------------------------------------- peers
def aer_circuit(n, ops):
    from qiskit import QuantumCircuit
    qc = QuantumCircuit(n)
    for name, q, p in ops:
        if name == "h":
            qc.h(q[0])
        elif name == "u3":
            qc.u(*p, q[0])
        elif name == "cp":
            qc.cp(p[0], q[0], q[1])
        elif name == "cz":
            qc.cz(*q)
        elif name == "cx":
            qc.cx(*q)
        elif name == "rz":
            qc.rz(p[0], q[0])
        elif name == "ry":
            qc.ry(p[0], q[0])
    return qc


def aer_sim(precision, threads):
    from qiskit_aer import AerSimulator
    return AerSimulator(method="statevector", precision=precision, fusion_enable=True,
                        max_parallel_threads=threads, max_parallel_experiments=1, max_parallel_shots=1)


def cirq_circuit(n, ops):
    import cirq
    qs = cirq.LineQubit.range(n)
    out = []
    for name, q, p in ops:
        if name == "cz":
            out.append(cirq.CZ(qs[q[0]], qs[q[1]]))
        elif name == "cx":
            out.append(cirq.CNOT(qs[q[0]], qs[q[1]]))
        elif name == "cp":
            out.append(cirq.CZPowGate(exponent=p[0] / math.pi)(qs[q[0]], qs[q[1]]))
        elif name == "h":
            out.append(cirq.H(qs[q[0]]))
        else:
            out.append(cirq.MatrixGate(one_qubit_matrix(name, p)).on(qs[q[0]]))
    return cirq.Circuit(out), qs


class Qsim:
    """qsim through qsimcirq, translated once; time only qsim's simulate call."""

    def __init__(self, n, ops, fused, threads):
        import qsimcirq
        circuit, qs = cirq_circuit(n, ops)
        self.sim = qsimcirq.QSimSimulator(qsimcirq.QSimOptions(max_fused_gate_size=fused, cpu_threads=threads))
        qc = qsimcirq.QSimCircuit(circuit)
        self.options = dict(self.sim.qsim_options)
        self.options["i"] = "0" * n
        self.options["c"], _ = qc.translate_cirq_to_qsim(qs)
        self.options["s"] = 0
        self.circuit, self.qubits = circuit, qs

    def time(self):
        t0 = time.perf_counter()
        amp = self.sim._sim_module.qsim_simulate(self.options)[0]
        return time.perf_counter() - t0, complex(amp)

    def state(self):
        # cirq's order: qubit 0 is the most significant bit; ours is the least.
        s = self.sim.simulate(self.circuit, qubit_order=self.qubits).final_state_vector
        n = len(self.qubits)
        return np.asarray(s).reshape([2] * n).transpose(list(range(n))[::-1]).reshape(-1)


def qulacs_circuit(n, ops):
    import qulacs
    from qulacs import gate as G
    c = qulacs.QuantumCircuit(n)
    for name, q, p in ops:
        if name == "cz":
            c.add_gate(G.CZ(q[0], q[1]))
        elif name == "cx":
            c.add_gate(G.CNOT(q[0], q[1]))
        elif name == "cp":
            g = G.DenseMatrix(q[1], np.diag([1, np.exp(1j * p[0])]))
            g.add_control_qubit(q[0], 1)
            c.add_gate(g)
        elif name == "h":
            c.add_gate(G.H(q[0]))
        else:  # matrices: qulacs' rotation signs have changed between versions
            c.add_gate(G.DenseMatrix(q[0], one_qubit_matrix(name, p)))
    return c


# ---------------------------------------------------------------- harness
def fidelity(a, b):
    return abs(np.vdot(a, b)) ** 2 / (np.vdot(a, a).real * np.vdot(b, b).real)


def check_states(runner, threads):
    """Every side's final state against our double one, at CHECK_QUBITS."""
    import qulacs
    n = CHECK_QUBITS
    progs = {name: make(n) for name, make in PROGRAMS.items()}
    progs["qft_from_random"] = qft(n, seed=3)
    for name, ops in progs.items():
        runner.load("check", n, ops)
        ref = runner.state("check", "double")
        sides = {"ours float": (runner.state("check", "float"), 1e-5)}
        for prec, tol in (("double", 1e-10), ("single", 1e-5)):
            qc = aer_circuit(n, ops)
            qc.save_statevector()
            s = aer_sim(prec, threads).run(qc, shots=1).result().get_statevector()
            sides[f"aer {prec}"] = (np.asarray(s), tol)
        for fused in (2, 4):
            sides[f"qsim f{fused}"] = (Qsim(n, ops, fused, threads).state(), 1e-5)
        st = qulacs.QuantumState(n)
        qulacs_circuit(n, ops).update_quantum_state(st)
        sides["qulacs"] = (st.get_vector(), 1e-10)
        for side, (s, tol) in sides.items():
            f = fidelity(ref, s)
            if not 1 - f <= tol:
                sys.exit(f"{name}, {n} qubits: {side}'s final state differs from ours (1 - fidelity = {1 - f:.3g})")
        runner.ask("drop check")
    print(f"states checked equal at {n} qubits: " + ", ".join(progs), flush=True)


def time_program(runner, name, n, ops, args):
    """Interleaved rounds over every side; returns {side: median seconds}."""
    import qulacs
    runner.load(name, n, ops)
    qc = aer_circuit(n, ops)
    qc.save_amplitudes([0])
    aer = {p: aer_sim(p, args.threads) for p in ("double", "single")}
    qsim = {f: Qsim(n, ops, f, args.threads) for f in (2, 4)}
    qul = qulacs_circuit(n, ops)

    def run_aer(p):
        res = aer[p].run(qc, shots=1).result()
        return res.results[0].time_taken, complex(res.data(0)["amplitudes"][0])

    def run_qulacs():
        st = qulacs.QuantumState(n)
        t0 = time.perf_counter()
        qul.update_quantum_state(st)
        amp = st.get_amplitude(0)
        t = time.perf_counter() - t0
        del st
        return t, amp

    base = args.base_runner
    if base:
        base.load(name, n, ops)
    float_only = args.sides == "float"
    with_aer = args.sides == "all"
    sides = {}
    for mode in ([] if float_only else args.ours):
        sides[f"ours_d_{mode}"] = lambda m=mode: runner.time(name, "double", m)
        if base:
            sides[f"base_d_{mode}"] = lambda m=mode: base.time(name, "double", m)
    if with_aer:
        sides["aer_d"] = lambda: run_aer("double")
    for mode in args.ours:
        sides[f"ours_f_{mode}"] = lambda m=mode: runner.time(name, "float", m)
        if base:
            sides[f"base_f_{mode}"] = lambda m=mode: base.time(name, "float", m)
    if with_aer:
        sides["aer_f"] = lambda: run_aer("single")
    sides["qsim_f2"] = qsim[2].time
    sides["qsim_f4"] = qsim[4].time
    if with_aer:
        sides["qulacs"] = run_qulacs
    # Round 0 warms up (first touch, thread start) and is not counted.
    medians = interleaved_medians(sides, args.rounds + 1, n, f"{name} {n}", counted_from=1)
    runner.ask(f"drop {name}")
    if base:
        base.ask(f"drop {name}")
    return medians


def table_columns(modes, base, float_only, with_aer):
    """The sides a table shows, in order: ours (and the baseline) in double,
    Aer double, ours (and the baseline) in float, Aer single, qsim's two
    fusion widths, qulacs (warm tables only). `modes`: run/sim, or ["cold"]."""
    ours = lambda p: [f"ours_{p}_{m}" for m in modes] + ([f"base_{p}_{m}" for m in modes] if base else [])
    aer = lambda side: [side] if with_aer else []
    cold = modes == ["cold"]
    return ([] if float_only else ours("d")) + aer("aer_d") + ours("f") + aer("aer_f") + ["qsim_f2", "qsim_f4"] + \
        (aer("qulacs") if not cold else [])


GAP_S = 0.05  # --gap-ms


def interleaved_medians(sides, rounds, n, label, counted_from=0):
    """Runs every side once per round and returns each side's median time over
    the rounds from `counted_from` on. Each round takes the sides in a new
    order (seeded, so runs of the harness repeat): a run that follows another
    process's work finds its caches cold (at 20 qubits that cost the first
    side 5-7 ms), and turning one order round by one side keeps every side
    after the same neighbour. Before each run the harness waits GAP_S, so
    that no side's threads still spin beside the next one. Every run's
    amplitude 0 must equal a reference run's (the first double one, else the
    first), relative to the size of a typical amplitude, 2^(-n/2): single
    precision keeps about four digits of it through these programs."""
    times = {k: [] for k in sides}
    ref, ref_single, ref_side = None, True, None
    order = list(sides.items())
    draw = random.Random(len(order) * 1000 + rounds)
    for r in range(rounds):
        draw.shuffle(order)
        for side, fn in order:
            time.sleep(GAP_S)
            t, amp = fn()
            single = "_f" in side
            if ref is not None:
                tol = (1e-4 if single or ref_single else 1e-8) * 2 ** (-n / 2)
                if abs(amp - ref) > tol:
                    sys.exit(f"{label}: {side}'s amplitude 0 is {amp}, {ref_side} gave {ref}")
            # The reference is the first double run once there is one.
            if ref is None or (ref_single and not single):
                ref, ref_single, ref_side = amp, single, side
            if r >= counted_from:
                times[side].append(t)
    return {k: statistics.median(v) for k, v in times.items()}


# ---------------------------------------------------------------- cold first runs
def cold_peer(spec, threads):
    """In a fresh process: build one peer's circuit, time its first run and
    print "SECONDS RE IM" (spec: side:program:qubits)."""
    side, program, n = spec.split(":")
    n = int(n)
    ops = PROGRAMS[program](n)
    if side.startswith("qsim_f"):
        t, amp = Qsim(n, ops, int(side[len("qsim_f"):]), threads).time()
    elif side in ("aer_d", "aer_f"):
        import qiskit_aer  # noqa: F401  (adds save_amplitudes to circuits)
        qc = aer_circuit(n, ops)
        qc.save_amplitudes([0])
        res = aer_sim("double" if side == "aer_d" else "single", threads).run(qc, shots=1).result()
        t, amp = res.results[0].time_taken, complex(res.data(0)["amplitudes"][0])
    else:
        raise SystemExit(f"no cold side {side}")
    print(f"{t!r} {amp.real!r} {amp.imag!r}", flush=True)


def time_cold(args, tmp, name, n, ops, sides):
    """Interleaved cold rounds: each run is the first of a fresh process."""
    path = os.path.join(tmp, f"cold_{name}.ir")
    with open(path, "w") as f:
        f.write(tarvikir(n, ops))

    def ours(binary, precision, vectors):
        r = Runner(binary, tmp)
        try:
            if vectors:
                r.ask(f"vectors {vectors}")
            r.ask(f"load {name} {path}")
            return r.time(name, precision, "run")
        finally:
            r.close()

    def peer(side):
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--build", args.build,
                              "--threads", str(args.threads), "--cold-peer", f"{side}:{name}:{n}"],
                             check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        return float(out[0]), complex(float(out[1]), float(out[2]))

    runs = {}
    for side in sides:
        if side.startswith("ours_") or side.startswith("base_"):
            binary = args.runner if side.startswith("ours_") else args.base_runner_path
            vectors = args.vectors if side.startswith("ours_") else args.base_vectors
            runs[side] = lambda b=binary, p=("double" if "_d_" in side else "float"), v=vectors: ours(b, p, v)
        else:
            runs[side] = lambda s=side: peer(s)
    return interleaved_medians(runs, args.cold, n, f"{name} {n} (cold)")


# ---------------------------------------------------------------- noisy sampling
def ghz_ops(n):
    return [("h", [0], [])] + [("cx", [q, q + 1], []) for q in range(n - 1)]


def time_noisy(args, n=20):
    from qiskit_aer import noise as aer_noise
    from vantrel3 import core as v
    ops = ghz_ops(n)
    prog = v.QProg.from_tarvikir(tarvikir(n, ops, measure=True))
    qc = aer_circuit(n, ops)
    qc.measure_all()
    kinds = {
        "depolarizing": (v.depolarizing_error(args.noise_p), aer_noise.depolarizing_error(args.noise_p, 1)),
        "damping": (v.amplitude_damping_error(args.noise_p), aer_noise.amplitude_damping_error(args.noise_p)),
    }
    sim = aer_sim("double", args.threads)
    for kind, (ours_err, aer_err) in kinds.items():
        shots = args.shots if kind == "depolarizing" else (args.damping_shots or args.shots)
        model = v.NoiseModel()
        model.add_all_qubit_quantum_error(ours_err, [v.GateType.H, v.GateType.CNOT])
        aer_model = aer_noise.NoiseModel()
        aer_model.add_all_qubit_quantum_error(aer_err, ["h"])
        aer_model.add_all_qubit_quantum_error(aer_err.tensor(aer_err), ["cx"])
        vm = v.CPUQVM()

        def ours():
            t0 = time.perf_counter()
            vm.run(prog, shots, model)
            t = time.perf_counter() - t0
            return t, vm.result_counts()

        def aer():
            res = sim.run(qc, shots=shots, noise_model=aer_model).result()
            # qiskit's keys put the highest qubit first, as ours do.
            return res.results[0].time_taken, {k.replace(" ", ""): c for k, c in res.get_counts().items()}

        times = {"ours": [], "aer": []}
        ghz = {"ours": [], "aer": []}
        for r in range(args.rounds + 1):
            for side, fn in (("ours", ours), ("aer", aer)):
                time.sleep(GAP_S)
                t, counts = fn()
                ghz[side].append((counts.get("0" * n, 0) + counts.get("1" * n, 0)) / shots)
                if r:
                    times[side].append(t)
        # Same channel on both sides: the share of perfect GHZ outcomes agrees
        # within sampling noise (binomial, over all rounds).
        po, pa = np.mean(ghz["ours"]), np.mean(ghz["aer"])
        sd = math.sqrt(max(po * (1 - po), 1e-4) / (shots * len(ghz["ours"]))) * math.sqrt(2)
        if abs(po - pa) > 6 * sd + 0.01:
            sys.exit(f"noisy GHZ ({kind}): ours gives {po:.3f} GHZ outcomes, Aer {pa:.3f}")
        yield kind, shots, {k: statistics.median(x) for k, x in times.items()}, po, pa


# ---------------------------------------------------------------- driver
def child(args):
    import cirq  # noqa: F401  (load the peers before any clock)
    import qiskit_aer
    import qsimcirq
    import qulacs
    from background import BackgroundLoad
    args.ours = [m for m in args.ours.split(",") if m]
    programs = [p for p in args.programs.split(",") if p]
    print(f"qiskit-aer {qiskit_aer.__version__}, qsimcirq {qsimcirq.__version__}, qulacs "
          f"{getattr(qulacs, '__version__', '?')}; {args.threads} threads pinned to CPUs {args.cpus}; "
          f"medians of {args.rounds} interleaved rounds"
          + (f"; background load of {args.load} threads" if args.load else ""), flush=True)
    with tempfile.TemporaryDirectory() as tmp, BackgroundLoad(args.load):
        runner = Runner(args.runner, tmp)
        args.base_runner = Runner(args.base_runner_path, tmp) if args.base_runner_path else None
        for r, path in ((runner, args.costs_float), (args.base_runner, args.base_costs_float)):
            if r and path:
                r.ask(f"costs float {os.path.abspath(path)}")
        for r, vectors in ((runner, args.vectors), (args.base_runner, args.base_vectors)):
            if r and vectors:
                r.ask(f"vectors {vectors}")
        try:
            whole = [p for p in programs if p in PROGRAMS]
            if whole:
                check_states(runner, args.threads)
                if args.base_runner:
                    check_states(args.base_runner, args.threads)
                float_only = args.sides == "float"
                with_aer = args.sides == "all"
                cols = table_columns(args.ours, args.base_runner, float_only, with_aer)
                print("\nseconds (median); d = double, f = float/single; "
                      "ratios: ours double / Aer double, ours float / best qsim, ours float / ours double"
                      + ("; base = the --baseline build" if args.base_runner else ""))
                head = f"{'program':<8}{'n':>3} " + " ".join(f"{c:>10}" for c in cols)
                for m in args.ours:
                    if with_aer:
                        head += f" {'d/aer ' + m:>11}"
                    head += f" {'f/qsim ' + m:>12}"
                    if not float_only:
                        head += f" {'f/d ' + m:>9}"
                    if args.base_runner:
                        head += f" {'base f/qsim':>12}"
                print(head, flush=True)
                results = []
                for n in [int(x) for x in args.qubits.split(",")]:
                    for p in whole:
                        med = time_program(runner, p, n, PROGRAMS[p](n), args)
                        results.append({"program": p, "qubits": n, "median_s": med})
                        line = f"{p:<8}{n:>3} " + " ".join(f"{med[c]:>10.4f}" for c in cols)
                        best_qsim = min(med["qsim_f2"], med["qsim_f4"])
                        for m in args.ours:
                            if with_aer:
                                line += f" {med[f'ours_d_{m}'] / med['aer_d']:>11.2f}"
                            line += f" {med[f'ours_f_{m}'] / best_qsim:>12.2f}"
                            if not float_only:
                                line += f" {med[f'ours_f_{m}'] / med[f'ours_d_{m}']:>9.2f}"
                            if args.base_runner:
                                line += f" {med[f'base_f_{m}'] / best_qsim:>12.2f}"
                        print(line, flush=True)
                if args.cold:
                    cold_cols = table_columns(["cold"], args.base_runner, float_only, with_aer)
                    print(f"\ncold first runs: each the first run of a fresh process; seconds, median of "
                          f"{args.cold} interleaved rounds; ratios: ours float / best qsim, ours float / ours double")
                    head = f"{'program':<8}{'n':>3} " + " ".join(f"{c:>11}" for c in cold_cols) + \
                        f" {'f/qsim':>7}" + ("" if float_only else f" {'f/d':>6}")
                    if args.base_runner:
                        head += f" {'base f/qsim':>12}"
                    print(head, flush=True)
                    for n in [int(x) for x in args.qubits.split(",")]:
                        for p in whole:
                            sides = [c.replace("_cold", "_run") for c in cold_cols]
                            med = time_cold(args, tmp, p, n, PROGRAMS[p](n), sides)
                            med = {c: med[c.replace("_cold", "_run")] for c in cold_cols}
                            results.append({"program": p, "qubits": n, "cold_median_s": med})
                            best_qsim = min(med["qsim_f2"], med["qsim_f4"])
                            line = f"{p:<8}{n:>3} " + " ".join(f"{med[c]:>11.4f}" for c in cold_cols)
                            line += f" {med['ours_f_cold'] / best_qsim:>7.2f}"
                            if not float_only:
                                line += f" {med['ours_f_cold'] / med['ours_d_cold']:>6.2f}"
                            if args.base_runner:
                                line += f" {med['base_f_cold'] / best_qsim:>12.2f}"
                            print(line, flush=True)
                if args.json:
                    with open(args.json, "w") as f:
                        json.dump(results, f, indent=1)
        finally:
            runner.close()
            if args.base_runner:
                args.base_runner.close()
        if "noisy" in programs:
            print(f"\nnoisy 20-qubit GHZ ladder, error p = {args.noise_p} after every gate; seconds "
                  "(median; ours: wall clock of CPUQVM.run from Python, Aer: its time_taken)")
            print(f"{'noise':<14}{'shots':>6}{'ours':>9}{'aer':>9}{'ratio':>7}  GHZ share ours / aer", flush=True)
            for kind, shots, med, po, pa in time_noisy(args):
                print(f"{kind:<14}{shots:>6}{med['ours']:>9.4f}{med['aer']:>9.4f}{med['ours'] / med['aer']:>7.2f}"
                      f"  {po:.3f} / {pa:.3f}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--qubits", default="20,22,24,26")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--rounds", "--reps", dest="rounds", type=int, default=5, help="interleaved rounds (>= 5)")
    ap.add_argument("--programs", default="qft,layers,qv,noisy")
    ap.add_argument("--ours", default="run,sim", help="our timed modes: run (CPUQVM::run), sim (without the record)")
    ap.add_argument("--load", type=int, default=0, help="background load: N spinning threads")
    ap.add_argument("--noise-p", type=float, default=0.01)
    ap.add_argument("--shots", type=int, default=1000, help="shots of the noisy runs")
    ap.add_argument("--damping-shots", type=int, default=None,
                    help="shots of the amplitude-damping run when it must be shorter (default: --shots)")
    ap.add_argument("--json", default=None, help="also write the medians here")
    ap.add_argument("--costs-float", default=None, help="a float fusion cost table for our runner (experiments)")
    ap.add_argument("--base-costs-float", default=None, help="the same for the --baseline runner")
    ap.add_argument("--sides", default="all", choices=["all", "float", "precision"],
                    help="float: only our float machine and qsim; precision: our double and float machines "
                         "and qsim (no Aer, no qulacs)")
    ap.add_argument("--vectors", default=None, choices=["avx2", "widest"],
                    help="our runner's dense products: 256-bit vectors, or the widest the processor has (default)")
    ap.add_argument("--base-vectors", default=None, choices=["avx2", "widest"],
                    help="the same for the --baseline runner (which may be this build)")
    ap.add_argument("--baseline", default=None,
                    help="another build of ours, timed as base_* in the same interleaved rounds")
    ap.add_argument("--cold", type=int, default=5,
                    help="cold rounds: first runs of fresh processes, interleaved (0: none)")
    ap.add_argument("--cold-peer", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--gap-ms", type=float, default=50.0,
                    help="idle time before each timed run, so that no side's spinning threads run beside the next")
    ap.add_argument("--cpus", default=None,
                    help="CPU list every side is pinned to (taskset form, e.g. 2-7); default 0..threads-1")
    args = ap.parse_args()
    global GAP_S
    GAP_S = max(0.0, args.gap_ms) / 1000.0
    args.runner = os.path.join(args.build, "bench", "program_runner")
    args.base_runner_path = os.path.join(args.baseline, "bench", "program_runner") if args.baseline else None
    sys.path.insert(0, os.path.join(args.build, "python"))
    if args.rounds < 5:
        ap.error("at least 5 rounds: the figures are medians")
    if not os.access(args.runner, os.X_OK):
        ap.error(f"no {args.runner}: build it (cmake --build {args.build} --target program_runner)")
    if args.cold_peer:
        cold_peer(args.cold_peer, args.threads)
        return
    if args.child:
        child(args)
        return
    cpus = args.cpus or f"0-{args.threads - 1}"
    env = dict(os.environ, OMP_NUM_THREADS=str(args.threads))
    # The child's own --cpus comes last, so it wins over one given by the caller.
    cmd = ["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__), "--child"] + sys.argv[1:] + ["--cpus", cpus]
    sys.exit(subprocess.call(cmd, env=env))


if __name__ == "__main__":
    main()
