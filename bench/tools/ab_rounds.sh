#!/usr/bin/env bash
# Two or more builds of one Google Benchmark program, compared in interleaved
# rounds: each round runs every side once (a, b, a, b ...), and every case is
# summed up as the median of its per-round ratios to the first side, with
# their quartiles. Pairing within a round cancels the slow drift of a shared
# machine, which moves the plain medians of separate runs by more than the
# differences worth finding.
#
#   bench/tools/ab_rounds.sh [-t THREADS] [-c CPUS] [-r ROUNDS] [-m MIN_TIME] [-f FILTER] \
#       NAME=DIR NAME=DIR ...
#
# DIR holds the benchmark program (BENCH, default bench_mps) and the library
# it was built with (run with LD_LIBRARY_PATH=DIR). The first side is the
# reference. Raw rows go to the file given by -o (default: a
# temporary file, named at the end).
set -euo pipefail
threads=8 cpus="" rounds=15 min_time=0.1 filter='.' out=""
bench="${BENCH:-bench_mps}"
while getopts "t:c:r:m:f:o:" opt; do
  case "$opt" in
    t) threads="$OPTARG" ;;
    c) cpus="$OPTARG" ;;
    r) rounds="$OPTARG" ;;
    m) min_time="$OPTARG" ;;
    f) filter="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  echo "usage: $0 [-t THREADS] [-c CPUS] [-r ROUNDS] [-m MIN_TIME] [-f FILTER] NAME=DIR NAME=DIR ..." >&2
  exit 2
fi
for side in "$@"; do
  dir="${side#*=}"
  [ -x "$dir/$bench" ] || { echo "$dir/$bench: not found" >&2; exit 2; }
done
[ -n "$out" ] || out="$(mktemp /tmp/ab_rounds.XXXXXX)"
: > "$out"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
for r in $(seq "$rounds"); do
  for side in "$@"; do
    name="${side%%=*}" dir="${side#*=}"
    OMP_NUM_THREADS="$threads" LD_LIBRARY_PATH="$dir" "${pin[@]}" "$dir/$bench" --benchmark_filter="$filter" \
      --benchmark_format=csv --benchmark_min_time="$min_time" 2>/dev/null |
      awk -F, -v s="$name" -v r="$r" '/^"/ {gsub(/"/, "", $1); print r, s, $1, $3}' >> "$out"
  done
done
python3 - "$out" "${1%%=*}" <<'EOF'
import collections, statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
ref = sys.argv[2]
by_round = collections.defaultdict(dict)
times = collections.defaultdict(list)
for r, side, case, t in rows:
    by_round[(case, r)][side] = float(t)
    times[(case, side)].append(float(t))
sides = list(dict.fromkeys(side for _, side, _, _ in rows))
for case in dict.fromkeys(case for _, _, case, _ in rows):
    line = [f"{case:28} {ref} {statistics.median(times[(case, ref)]):10.4g}"]
    for side in sides:
        if side == ref:
            continue
        ratios = sorted(v[side] / v[ref] for (c, _), v in by_round.items() if c == case and side in v and ref in v)
        if not ratios:
            continue
        q1, q3 = ratios[len(ratios) // 4], ratios[(3 * len(ratios)) // 4]
        line.append(f"| {side} {statistics.median(times[(case, side)]):10.4g}  x{statistics.median(ratios):.3f}"
                    f" [{q1:.3f}-{q3:.3f}] n={len(ratios)}")
    print("  ".join(line))
EOF
echo "rows: $out"
