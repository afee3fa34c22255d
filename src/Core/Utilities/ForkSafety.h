#pragma once
// The library's process-wide locks and fork(). A child process holds only
// the thread that forked; a lock that another thread held at that moment
// stays held in the child for ever, and whatever it guards may be caught
// half written. fork() is the default start of Python's multiprocessing on
// Linux, so a child must be able to use everything its parent used.
//
// So a fork waits, in the forking thread, until the library's process-wide
// state is at rest, and both processes carry on from there:
//  1. the worker pool: a region that another thread is running ends first
//     (its chunks may take the locks below); the child starts its pool anew,
//     since the pool's threads are not there;
//  2. every ForkSafeMutex: taken, then let go in the parent and in the child.
// None of these locks is held while waiting for another of them, so the
// order in which step 2 takes them does not matter.
//
// Not covered: a fork from inside a loop body of the library (the region
// that forked cannot end in the child), and a fork inside a callable run
// under one of these locks.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Vantrel3::detail {

// A mutex guarding state of the whole process (an engine, a table, a
// setting). Define each one at namespace scope: it registers itself for the
// fork handlers when the library is loaded, before any thread can fork, and
// is never unregistered. (One made on first use could be made, registered
// and taken by another thread while a fork is under way, after the handler
// looked, and stay taken in the child; so could the guard of a function's
// static.)
class ForkSafeMutex : public std::mutex {
public:
    ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

private:
    friend struct ForkHandlers;
    ForkSafeMutex* m_next = nullptr;
};

// Forks this process has come out of as the child (0 in the first process).
uint64_t forks_in_child();

// A seed no other process draws: the system's random device, the clock and
// the process id.
uint64_t fresh_seed();

// Process-wide random engines draw anew in a forked child: otherwise sibling
// workers of one parent would all draw the same samples. Call it under the
// engine's lock each time the engine is used; `seen` starts as
// forks_in_child() when the engine is made.
template <class Engine> void reseed_after_fork(Engine& engine, uint64_t& seen) {
    const uint64_t now = forks_in_child();
    if (seen == now) return;
    seen = now;
    engine.seed(fresh_seed());
}

} // namespace Vantrel3::detail
