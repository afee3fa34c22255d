#pragma once
// Stopping a long call from another thread (or from a signal handler).
//
// Long loops of the library check for a stop request between their steps:
// the gates of a run (CPU, MPS and GPU machines, every shot), the blocks of a
// unitary synthesis, the passes of a transpile and the steps of its routing
// trials, the columns of a circuit's unitary, the runs of gates of a gradient sweep
// and each term of a sampled expectation value. A check reads a few
// thread-local values and relaxed atomics; a step is never cut in the
// middle. A stopped call throws StopRequested on the thread that made it.
//
// Two ways to ask:
//  - Per call: a StopSource, and a StopScope on the calling thread that ties
//    the calls made there to it. Another thread calls source.request_stop().
//
//        Vantrel3::StopSource source;
//        std::thread worker([&] {
//            Vantrel3::StopScope scope(source);
//            try { machine.run(prog, 1000, NoiseModel()); }
//            catch (const Vantrel3::StopRequested&) { /* machine.result() is empty */ }
//        });
//        source.request_stop();   // from any thread
//        worker.join();
//
//    The request stays set: later calls in a scope of the same source stop at
//    their first check, so give every call (or group of calls) its own source.
//  - Process-wide: request_stop() stops every library call running at that
//    moment, on every thread; calls that begin afterwards run normally, so
//    nothing needs clearing. It only stores to an atomic and may be called
//    from a signal handler (e.g. a C++ program's SIGINT handler).
//
// What is left behind: a machine whose run stops keeps no half-run result:
// its record is empty and it holds no state (the MPS machine's queries say
// "no state yet; run a program first."); its next run works. Functions that
// return a new value (synthesis, transpile, unitaries, expectation values,
// gradients) return nothing and change nothing of their arguments.
#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace Vantrel3 {

// Thrown by a call that stopped on request.
class StopRequested : public std::runtime_error {
public:
    StopRequested();
};

// A stop request that calls can be tied to with a StopScope. Thread safe;
// request_stop() is also safe in a signal handler.
class StopSource {
public:
    StopSource() = default;
    StopSource(const StopSource&) = delete;
    StopSource& operator=(const StopSource&) = delete;

    void request_stop() noexcept { m_requested.store(true, std::memory_order_relaxed); }
    bool stop_requested() const noexcept { return m_requested.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_requested{false};
};

// While it lives, calls on this thread stop once `source` is requested (as
// well as on the sources of enclosing scopes). The source must outlive it.
class StopScope {
public:
    explicit StopScope(const StopSource& source) noexcept;
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    friend struct StopPoint;
    friend class StopPointScope;
    const StopSource* m_source;
    const StopScope* m_outer;
};

// Asks every library call running now, on any thread, to stop. Calls begun
// afterwards are not affected. Async-signal-safe.
void request_stop() noexcept;

// Whether the call running on this thread has been asked to stop (by a
// source of its scopes or by request_stop()), and the check that throws
// StopRequested then. Loops call check_stop() between steps.
bool stop_requested() noexcept;
void check_stop();

// What a call on one thread answers to, for work it hands to other threads
// (pool workers, racing trials): take it on the calling thread, check it in
// the workers. The scopes it names must outlive that work (the caller waits).
struct StopPoint {
    const StopScope* scope = nullptr;
    uint64_t epoch = 0;
    bool in_call = false;

    bool requested() const noexcept;
    void check() const {
        if (requested()) throw StopRequested();
    }
};
StopPoint current_stop_point() noexcept;

// While it lives, this thread answers to `point` as the thread that took it
// does: library loops run here (a racing trial, a column of a unitary) stop
// with the call that handed them out.
class StopPointScope {
public:
    explicit StopPointScope(const StopPoint& point) noexcept;
    ~StopPointScope();
    StopPointScope(const StopPointScope&) = delete;
    StopPointScope& operator=(const StopPointScope&) = delete;

private:
    const StopScope* m_scope;
    int m_calls;
    uint64_t m_epoch;
};

namespace detail {
// Marks the outermost library call on this thread: a request_stop() made
// while it lives stops it. Entries of long calls hold one; nesting is free.
class StopCall {
public:
    StopCall() noexcept;
    ~StopCall();
    StopCall(const StopCall&) = delete;
    StopCall& operator=(const StopCall&) = delete;
};

// Test hook: called on this thread at every check, before the request is
// read, with the number of the check (1, 2, ... since the hook was set), so a
// test can stop a call at an exact step (from this thread or by waiting for
// another). A null hook removes it.
using StopCheckHook = void (*)(void* context, uint64_t check);
void set_stop_check_hook(StopCheckHook hook, void* context) noexcept;
} // namespace detail

} // namespace Vantrel3
