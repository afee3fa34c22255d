#!/usr/bin/env bash
# threads_table.sh BASE_BUILD NEW_BUILD PROGRAM FILTER [ROUNDS]
# One benchmark program of two builds (e.g. main's and this branch's), each at
# 1 and at 8 OpenMP threads, on the machine as it is ("idle") and beside a
# busy 8-thread load started and stopped here ("loaded"). Runs are interleaved
# (base 1, base 8, new 1, new 8, then the next round) and the table gives the
# median real time per benchmark over the rounds.
#   bench/threads_table.sh /tmp/base/build build bench_variational_gradients 'AdjointGradient/16' 5
# Extra arguments for the program go in BENCH_ARGS (e.g. BENCH_ARGS="--qubits=12:24:4");
# BENCH_TIMEOUT (seconds) ends a run that takes longer, its cells then left out.
# Each build runs with its own library (LD_LIBRARY_PATH=<build>), so a copy of
# a build directory can stand in for it while the worktree is rebuilt.
# BENCH_MODES="loaded" runs only the loaded half.
# The machine's other work shows in every figure: rerun on a quiet machine.
set -euo pipefail
base="$1"; new="$2"; prog="$3"; filter="$4"; rounds="${5:-3}"
out="$(mktemp -d)"
load_pids=()
start_load() {
  for _ in 1 2 3 4 5 6 7 8; do sh -c 'while :; do :; done' & load_pids+=($!); done
}
stop_load() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
for mode in ${BENCH_MODES:-idle loaded}; do
  [ "$mode" = loaded ] && start_load
  for r in $(seq "$rounds"); do
    for side in base new; do
      dir="$base"; [ "$side" = new ] && dir="$new"
      for t in 1 8; do
        LD_LIBRARY_PATH="$dir" OMP_NUM_THREADS=$t timeout "${BENCH_TIMEOUT:-0}" "$dir/bench/$prog" ${BENCH_ARGS:-} \
          --benchmark_filter="$filter" \
          --benchmark_format=json > "$out/$mode.$side.$t.$r.json" 2>/dev/null || true
      done
    done
  done
  [ "$mode" = loaded ] && stop_load
done
python3 - "$out" <<'PY'
import glob, json, os, statistics, sys
rows = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*.json'))):
    mode, side, t, _ = os.path.basename(path).split('.')[:4]
    try:
        runs = json.load(open(path))['benchmarks']
    except Exception:
        continue
    for b in runs:
        name = f"{b['name']} ({b['time_unit']})"
        rows.setdefault(name, {}).setdefault((mode, side, t), []).append(b['real_time'])
cols = [(m, s, t) for m in ('idle', 'loaded') for s in ('base', 'new') for t in ('1', '8')]
print('| benchmark | ' + ' | '.join(f'{m} {s} {t}T' for m, s, t in cols) + ' |')
print('|---' * (len(cols) + 1) + '|')
for name, v in rows.items():
    cells = [f'{statistics.median(v[c]):.3g}' if c in v else '-' for c in cols]
    print(f'| {name} | ' + ' | '.join(cells) + ' |')
PY
