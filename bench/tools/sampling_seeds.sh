#!/usr/bin/env bash
# sampling_seeds.sh BUILD_DIR [SEEDS]: runs every sampling test of the suite
# over SEEDS seeds (default 1000) and prints the failures of each. The C++
# tests take their seeds from Google Test's iteration seed
# (VANTREL3_TEST_SEED=gtest with --gtest_shuffle --gtest_repeat), so one
# process runs all the seeds of one program; the Python checks run in one
# interpreter, the engines drawing on from their clock seed.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
seeds="${2:-1000}"
cd "$build/tests/cpp"

declare -A filters=(
  [test_QuantumMachine]='QuantumState.ReadOutTableDistortsReportedBits:QuantumState.KarusBranches:*BellStateStatistics*:*GateOnMeasuredQubitWalksEveryShot*:*EveryShotStartsWithClearedClassicalBits*:NoisyRun.SingleQubitChannelsAgainstTheirFlipRates:NoisyRun.ReadOutErrors:NoisyRun.TwoQubitGateErrorsActOnBothQubits:NoisyRun.NoiseInsideLoopsIsDrawnEveryRound:NoisyRun.GateAfterMeasurementUnderNoise:NoisyRun.ReadOutOnlyModelSamplesLargeStates:KrausBranches.WideNodesWeighedOnAScratchCopy:SeededRepeats.SampleStreams'
  [test_MPSQVM]='QStateMPS.MeasurementCollapsesAndSamplingDoesNot:QStateMPS.MeasurementStatisticsOfAnEntangledChain:MPSQVM.CountsMatchTheCPUMachine:MPSQVM.HundredQubitGHZ'
  [test_CPUQVM]='*MeasurementStatisticsAndCollapse*:MeasureThreads.SeparateStatesOnSeveralThreads'
  [test_Noise]='NoiseCircuit.PauliErrorsAreDrawnAnewEachTime:QuantumErrorPrograms.ErrorCircuitAndKarus'
  [test_Pauli]='PauliProgramExpectation.SampledValuesFollowTheRotation'
  [test_Transpiler]='TranspilerMachine.SameStateAndCountsWithAndWithoutTheStep'
  [test_GPU]='*SampledAndPerShotRoadsCount*'
)
for prog in "${!filters[@]}"; do
  [ -x "./$prog" ] || continue
  log="/tmp/sampling_seeds_$prog.log"
  VANTREL3_TEST_SEED=gtest "./$prog" --gtest_filter="${filters[$prog]}" --gtest_shuffle --gtest_random_seed=1 \
    --gtest_repeat="$seeds" --gtest_brief=1 >"$log" 2>&1
  echo "$prog: $(grep -c '^\[  FAILED  \] [A-Za-z]' "$log") failed test runs over $seeds seeds ($log)"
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
