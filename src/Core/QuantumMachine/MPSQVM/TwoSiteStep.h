#pragma once
// The two-site step of the chain: a 4x4 operator on neighbouring sites,
// then the split back into two sites by a truncated singular-value
// decomposition. This is where nearly all of a circuit's time goes, so the
// block is built by one matrix product straight into a workspace of the
// chain's scratch, the operator is applied in place and the decomposition
// works on that buffer itself (no copies of the block, workspaces kept
// between steps).
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"
#include "Core/QuantumMachine/MPSQVM/StepScratch.h"

namespace Vantrel3::detail {

// Sites `left` (bond lambda) `right` of a chain in Vidal form, outer bonds
// outer_left / outer_right (the chain-end vector [1.0] at an end). M is over
// (left site, right site), the left site the most significant bit of its
// index, unless `swapped`. On success the new tensors and bond replace
// left, lambda and right, and `dropped` is the squared weight cut off. A
// block without a kept singular value (or with NaNs) throws "svd  error"
// (reported by decompose) and changes nothing; so does running out of
// memory (std::bad_alloc, after the scratch's idle workspaces are freed).
// Steps on disjoint sites may run at once on one scratch.
void two_site_step(StepScratch& scratch, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right, const Eigen::VectorXd& outer_left,
                   const Eigen::VectorXd& outer_right, const MPSMatrix& M, bool swapped, double& dropped);

} // namespace Vantrel3::detail
