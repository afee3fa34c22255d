"""Dense 3-, 4- and 5-qubit gates in passes of the in-place floor, from
bench_cpu_kernels, for each thread count, state size and precision; with
--before, a second binary (an older build) is run interleaved with the first,
round by round, and both are printed side by side.

  python3 bench/dense_passes.py build/bench/bench_cpu_kernels \
      [--before OLD/bench/bench_cpu_kernels] [--qubits 24,26] [--threads 1,8] [--rounds 3]

Threads are pinned (OMP_PROC_BIND=close, OMP_PLACES=cores) and the same for
both binaries. Each cell is the median over the rounds of the benchmark's own
"passes" counter (median gate time over the median time of the floor passes
run between its iterations).
"""
import argparse
import json
import os
import statistics
import subprocess

FILTER = "InPlace|Mat[345]_(high|low|mixed)_avx2"


def run(binary, n, threads, min_time):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_PROC_BIND="close", OMP_PLACES="cores")
    out = subprocess.run([binary, f"--qubits={n}:{n}", f"--benchmark_filter={FILTER}", "--benchmark_format=json",
                          f"--benchmark_min_time={min_time}"], check=True, capture_output=True, text=True,
                         env=env).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        gate, prec = b["run_name"].split("/")[:2]
        rows[(gate, prec)] = (b["passes"], b["floor_ms"], b["real_time"])
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("after")
    ap.add_argument("--before")
    ap.add_argument("--qubits", default="24,26")
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--min-time", default="0.3")
    args = ap.parse_args()
    sides = [("after", args.after)] + ([("before", args.before)] if args.before else [])
    for threads in [int(t) for t in args.threads.split(",")]:
        for n in [int(q) for q in args.qubits.split(",")]:
            got = {name: [] for name, _ in sides}
            for _ in range(args.rounds):
                for name, binary in (sides if _ % 2 == 0 else sides[::-1]):
                    got[name].append(run(binary, n, threads, args.min_time))
            keys = [k for k in got["after"][0] if k[0] != "InPlace"]
            print(f"\n{threads} thread(s), {n} qubits; passes of the in-place floor (median of {args.rounds})")
            floor = {p: statistics.median(r[("InPlace", p)][2] for r in got["after"]) for p in ("double", "float")}
            print("  floor ms: " + ", ".join(f"{p} {v:.1f}" for p, v in floor.items()))
            head = f"  {'gate':<20} {'prec':<7}" + "".join(f" {name:>8}" for name, _ in sides)
            print(head)
            for key in keys:
                cells = []
                for name, _ in sides:
                    vals = [r[key][0] for r in got[name] if key in r]
                    cells.append(f" {statistics.median(vals):8.2f}" if vals else f" {'-':>8}")
                print(f"  {key[0]:<20} {key[1]:<7}" + "".join(cells))


if __name__ == "__main__":
    main()
