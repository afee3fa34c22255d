#!/usr/bin/env bash
# The worker pool and the MPS back end under ThreadSanitizer, in one command.
#
# Builds the library and the two test programs that exercise them (Utilities:
# the pool and the parallel-for; MPSQVM: the chain, its waiting steps on the
# team, separate machines on separate threads) with -fsanitize=thread, -O1 -g,
# in build-tsan, and runs them. The first race report fails the run.
#
# The library opens no OpenMP region and keeps its BLAS on the calling thread,
# so every thread that touches its data is one that ThreadSanitizer sees
# start and synchronise: no suppressions are needed. (libgomp and OpenBLAS
# are not instrumented; a team of either would show its barriers as races.)
# Tests that fork skip themselves here: ThreadSanitizer does not support a
# threaded process's child starting threads. Not part of run_tests.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install_deps.sh

VANTREL3_TARGETS="test_Utilities test_MPSQVM" scripts/build.sh build-tsan \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVANTREL3_SANITIZE_THREAD=ON \
  -DVANTREL3_BUILD_PYTHON=OFF -DVANTREL3_BUILD_BENCH=OFF -DVANTREL3_BUILD_EXAMPLES=OFF

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4"
status=0
for t in test_Utilities test_MPSQVM; do
  echo "== $t under ThreadSanitizer"
  "build-tsan/tests/cpp/$t" --gtest_brief=1 || status=1
done
exit $status
