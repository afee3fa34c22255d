#pragma once
// The state-vector kernels use the library's one parallel-for (thread rule,
// chunks shared out among the team, exceptions kept inside the region).
#include "Core/Utilities/ParallelFor.h"

namespace Vantrel3 {
namespace CPUKernels {
namespace detail {
using parallel::parallel_for;
using parallel::parallel_for_static;
using parallel::parallel_reduce;
using parallel::parallel_sum;
using parallel::threads_for_items;
} // namespace detail
} // namespace CPUKernels
} // namespace Vantrel3
