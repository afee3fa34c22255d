#pragma once
// Background load for the benchmark programs: with VANTREL3_BENCH_LOAD=N in
// the environment, every bench_* program starts, before main, a child process
// that keeps N threads busy on arithmetic for as long as the program runs
// (the child ends with its parent). A benchmark can then be compared at one
// and at several OpenMP threads on a machine where another process wants
// every core, e.g.
//   VANTREL3_BENCH_LOAD=8 OMP_NUM_THREADS=1 build/bench/bench_variational_gradients
//   VANTREL3_BENCH_LOAD=8 OMP_NUM_THREADS=8 build/bench/bench_variational_gradients
// The load runs in its own process, so a benchmark's CPU time counts only
// its own threads; compare real times.
namespace Vantrel3 {
namespace bench {

// Starts the load once, if the variable asks for it; returns the number of
// busy threads (0 without load). Called from a static initializer of every
// bench program (support/BenchLoad.cpp).
int start_background_load();

} // namespace bench
} // namespace Vantrel3
