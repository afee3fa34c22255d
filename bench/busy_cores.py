#!/usr/bin/env python3
"""Whole programs and adjoint gradients of two builds on 1, 2, 4 and 8
threads, with 0, 1 or 2 other busy threads on the same cores.

    python3 bench/busy_cores.py BASE_BUILD NEW_BUILD [--rounds 3]
        [--loads 0,1,2] [--threads 1,2,4,8] [--cpus 0-7]
        [--programs qft:22,layers:22,qft:24,layers:24]
        [--gradients 'BM_AdjointGradient/(16/32|20/25)/']

Every process runs under `taskset -c CPUS` with OMP_NUM_THREADS=T. The busy
threads are plain spinning loops in a separate process in the same CPU set,
started before and stopped after each measurement (what VANTREL3_BENCH_LOAD=N
does inside a benchmark program; the gradient benchmark gets it that way).

Whole programs: QFT and random layers (bench/peers/whole_program_peers.py),
timed by each build's program_runner ("time NAME double run":
CPUQVM<double>::run from |0...0>, preparation included), one warm-up run and
one timed run per process. Gradients: bench_variational_gradients' real time.
Rounds interleave everything (load, build, threads) and the tables give the
median over the rounds, in milliseconds, and per load the best team of 1-4
threads against 8 threads for each build.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "peers"))
from whole_program_peers import PROGRAMS, tarvikir  # noqa: E402


AMPLITUDE0 = {}  # every run of a program, on either build, must end in the same amplitude 0


def start_load(n, cpus):
    return [subprocess.Popen(["taskset", "-c", cpus, "sh", "-c", "while :; do :; done"]) for _ in range(n)]


def stop_load(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def time_programs(build, threads, cpus, files):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), LD_LIBRARY_PATH=build)
    proc = subprocess.Popen(["taskset", "-c", cpus, os.path.join(build, "bench", "program_runner")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1, env=env)

    def ask(line):
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
        reply = proc.stdout.readline().split()
        if not reply or reply[0] == "error":
            raise RuntimeError(f"{build}: {line} -> {reply}")
        return reply

    out = {}
    try:
        for name, path in files.items():
            ask(f"load {name} {path}")
            ask(f"time {name} double run")  # warm-up
            _, t, re, im = ask(f"time {name} double run")
            out[name] = 1e3 * float(t)
            amplitude0 = complex(float(re), float(im))
            seen = AMPLITUDE0.setdefault(name, amplitude0)
            if abs(seen - amplitude0) > 1e-10:
                raise RuntimeError(f"{build} {threads}T: {name} amplitude 0 {amplitude0}, another run gave {seen}")
        proc.stdin.write("quit\n")
        proc.stdin.close()
    finally:
        proc.wait(timeout=600)
    return out


def time_gradients(build, threads, cpus, filt, load):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), LD_LIBRARY_PATH=build, VANTREL3_BENCH_LOAD=str(load))
    res = subprocess.run(["taskset", "-c", cpus, os.path.join(build, "bench", "bench_variational_gradients"),
                          f"--benchmark_filter={filt}", "--benchmark_format=json"],
                         env=env, capture_output=True, text=True, check=True)
    runs = json.loads(res.stdout)["benchmarks"]
    sizes = [f'{b["name"]}: {b["region_threads"]:.0f}' for b in runs if "region_threads" in b]
    if sizes:
        print(f"  {load} busy, {threads}T, region threads at the end: " + ", ".join(sizes), file=sys.stderr)
    return {b["name"].replace("BM_AdjointGradient/", "grad ").replace("/real_time", ""): b["real_time"] for b in runs}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--loads", default="0,1,2")
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--cpus", default="0-7")
    ap.add_argument("--programs", default="qft:22,layers:22,qft:24,layers:24")
    ap.add_argument("--gradients", default="BM_AdjointGradient/(16/32|20/25)/")
    args = ap.parse_args()
    loads = [int(x) for x in args.loads.split(",")]
    threads = [int(x) for x in args.threads.split(",")]
    tmp = tempfile.mkdtemp()
    files = {}
    for spec in filter(None, args.programs.split(",")):
        kind, n = spec.split(":")
        path = os.path.join(tmp, f"{kind}{n}.ir")
        with open(path, "w") as f:
            f.write(tarvikir(int(n), PROGRAMS[kind](int(n))))
        files[f"{kind}{n}"] = path
    sides = {"base": os.path.abspath(args.base), "new": os.path.abspath(args.new)}
    cells = {}  # (row, load, side, threads) -> [ms]
    for r in range(args.rounds):
        for load in loads:
            for side, build in sides.items():
                for t in threads:
                    procs = start_load(load, args.cpus)
                    try:
                        got = time_programs(build, t, args.cpus, files) if files else {}
                    finally:
                        stop_load(procs)
                    if args.gradients:
                        got.update(time_gradients(build, t, args.cpus, args.gradients, load))
                    for row, ms in got.items():
                        cells.setdefault((row, load, side, t), []).append(ms)
                    with open("/proc/loadavg") as f:
                        machine = f.read().split()[0]
                    print(f"round {r} load {load} {side} {t}T (load average {machine}): " +
                          ", ".join(f"{k} {v:.0f}" for k, v in got.items()), file=sys.stderr, flush=True)
    rows = sorted({k[0] for k in cells}, key=lambda x: (x.startswith("grad"), x))
    med = {k: statistics.median(v) for k, v in cells.items()}
    for load in loads:
        print(f"\nload {load} (ms, median of {args.rounds})\n")
        head = [f"{s} {t}T" for s in sides for t in threads]
        print("| row | " + " | ".join(head) + " | base 8T / best<8 | new 8T / best<8 |")
        print("|---" * (len(head) + 3) + "|")
        for row in rows:
            vals = [med.get((row, load, s, t)) for s in sides for t in threads]
            ratios = []
            for s in sides:
                small = [med[(row, load, s, t)] for t in threads if t < 8 and (row, load, s, t) in med]
                eight = med.get((row, load, s, 8))
                ratios.append(f"{eight / min(small):.2f}" if small and eight else "-")
            print(f"| {row} | " + " | ".join(f"{v:.0f}" if v is not None else "-" for v in vals) +
                  " | " + " | ".join(ratios) + " |")


if __name__ == "__main__":
    main()
