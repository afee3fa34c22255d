#pragma once
// Working memory of a chain's two-site steps, owned by the chain: one
// workspace per step running at the same time, each grown to the largest
// block it has held and kept for the next steps (a circuit's steps mostly
// have the same few shapes). Large buffers are mapped from the system on
// their own, so that freeing them gives the memory back at once rather than
// to an allocator arena.
//
// A copy of a chain starts with no workspaces; destroying the scratch frees
// them all (and, after large steps, returns the allocator's free memory to
// the system, where the chain's own tensors went).
#include <atomic>
#include <cstddef>

namespace Vantrel3::detail {

class StepScratch {
public:
    StepScratch();
    ~StepScratch();
    StepScratch(const StepScratch&);
    StepScratch& operator=(const StepScratch&);
    StepScratch(StepScratch&&) noexcept;
    StepScratch& operator=(StepScratch&&) noexcept;

    // Frees every workspace no step is using.
    void release();
    // The end of a run: frees the workspaces when they hold much more than
    // the run's steps needed, then starts counting the next run's needs.
    void end_of_run();
    // Bytes the workspaces hold now.
    size_t held_bytes() const;

    struct Impl;
    // Made on first use (steps on several threads may ask at once).
    Impl& impl() const;

private:
    mutable std::atomic<Impl*> m{nullptr};
};

} // namespace Vantrel3::detail
