#!/usr/bin/env bash
# sampling_seeds.sh BUILD_DIR [SEEDS]: runs every sampling test of the suite
# over SEEDS seeds (default 1000) and prints the failures of each. The C++
# tests take their seeds from Google Test's iteration seed
# (VANTREL3_TEST_SEED=gtest with --gtest_shuffle --gtest_repeat): one process
# runs a range of seeds of one program, the slow ranges split in three, all
# side by side. The Python checks run in one interpreter, the engines
# drawing on from their clock seed.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
seeds="${2:-1000}"
logs="${TMPDIR:-/tmp}/sampling_seeds"
mkdir -p "$logs"
cd "$build/tests/cpp"

# program|filter|pieces
entries=(
  'test_QuantumMachine|QuantumState.ReadOutTableDistortsReportedBits:QuantumState.KarusBranches:*BellStateStatistics*:*GateOnMeasuredQubitWalksEveryShot*:*EveryShotStartsWithClearedClassicalBits*:NoisyRun.SingleQubitChannelsAgainstTheirFlipRates:NoisyRun.ReadOutErrors:NoisyRun.TwoQubitGateErrorsActOnBothQubits:NoisyRun.NoiseInsideLoopsIsDrawnEveryRound:NoisyRun.GateAfterMeasurementUnderNoise:NoisyRun.ReadOutOnlyModelSamplesLargeStates:SeededRepeats.SampleStreams|1'
  'test_QuantumMachine|KrausBranches.WideNodesWeighedOnAScratchCopy|3'
  'test_MPSQVM|QStateMPS.MeasurementCollapsesAndSamplingDoesNot:QStateMPS.MeasurementStatisticsOfAnEntangledChain:MPSQVM.CountsMatchTheCPUMachine:MPSQVM.HundredQubitGHZ|2'
  'test_CPUQVM|*MeasurementStatisticsAndCollapse*:MeasureThreads.SeparateStatesOnSeveralThreads|1'
  'test_Noise|NoiseCircuit.PauliErrorsAreDrawnAnewEachTime:QuantumErrorPrograms.ErrorCircuitAndKarus|1'
  'test_Pauli|PauliProgramExpectation.SampledValuesFollowTheRotation|1'
  'test_Transpiler|TranspilerMachine.SameStateAndCountsWithAndWithoutTheStep|1'
  'test_GPU|*SampledAndPerShotRoadsCount*|1'
)
i=0
for e in "${entries[@]}"; do
  IFS='|' read -r prog filter pieces <<<"$e"
  [ -x "./$prog" ] || continue
  per=$(( (seeds + pieces - 1) / pieces ))
  for ((k = 0; k < pieces; ++k)); do
    first=$(( 1 + k * per )); count=$(( seeds - k * per < per ? seeds - k * per : per ))
    log="$logs/$i.$prog.$k.log"
    echo "$prog $filter seeds $first..$(( first + count - 1 ))" >"$log.what"
    VANTREL3_TEST_SEED=gtest "./$prog" --gtest_filter="$filter" --gtest_shuffle --gtest_random_seed="$first" \
      --gtest_repeat="$count" --gtest_brief=1 >"$log" 2>&1 &
  done
  i=$((i + 1))
done
wait
for log in "$logs"/*.log; do
  echo "$(cat "$log.what"): $(grep -c '^\[  FAILED  \] [A-Za-z]' "$log") failed test runs"
  grep '^\[  FAILED  \] [A-Za-z]' "$log" | sort | uniq -c
done

PY="$("$root/scripts/find_python.sh")"
PYTHONPATH="$build/python:$root/tests/python" "$PY" - "$seeds" <<'PYEOF'
import sys
import test_core, test_mps
seeds = int(sys.argv[1])
for name, f in [("test_cpu_machine_end_to_end", test_core.test_cpu_machine_end_to_end),
                ("test_mps_machine_counts_and_density_matrix", test_mps.test_mps_machine_counts_and_density_matrix)]:
    failed = 0
    for _ in range(seeds):
        try:
            f()
        except AssertionError:
            failed += 1
    print(f"python {name}: {failed} failed of {seeds}")
PYEOF
