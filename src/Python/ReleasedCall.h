#pragma once
// Long calls of the Python modules: C++ works with the GIL released, and on
// the main thread Ctrl-C stops it.
//
// released_call(object, f) runs f, which must touch no Python object (the
// binding converts arguments to C++ values before and results after), with
// the GIL released, so other Python threads run meanwhile. `object` (or null)
// is the C++ object the call works on: calls on one object from several
// Python threads take turns, calls on different objects run side by side.
//
// Ctrl-C: Python's handler of SIGINT runs only on the main thread, between
// bytecodes, so it cannot run while the main thread is in C++. For the length
// of a call made on the main thread while SIGINT has Python's default handler
// (signal.default_int_handler), a C-level handler is chained in front of
// Python's: it asks the call to stop (the library checks between steps: gates,
// shots, MPS steps, synthesis blocks, routing steps, passes) and hands the
// signal on to Python's own handler, so Python sees it as always. The call
// then returns with StopRequested, the pending signal is handled at once, and
// Python's handler raises KeyboardInterrupt. Python's handler is restored
// when the call ends, so a SIGINT outside our calls is Python's alone. Calls
// on other threads (which Python never interrupts) run on; with another
// Python handler for SIGINT, calls are not stopped and the handler runs when
// the call returns, as before.
#include <pybind11/pybind11.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Core/Utilities/Stop.h"

namespace Vantrel3::python {

namespace released_detail {

// ---- per-object turns

// One timed mutex per object while some call holds or awaits it; entries go
// when their last user leaves, so freed objects leave nothing behind.
struct Turn {
    std::timed_mutex mutex;
    size_t users = 0;
};

inline std::mutex& turns_mutex() {
    static std::mutex m;
    return m;
}
inline std::unordered_map<const void*, Turn*>& turns() {
    static auto* table = new std::unordered_map<const void*, Turn*>();  // outlives every call
    return *table;
}

class ObjectTurn {
public:
    explicit ObjectTurn(const void* object) {
        if (!object) return;
        {
            std::lock_guard<std::mutex> lock(turns_mutex());
            Turn*& t = turns()[object];
            if (!t) t = new Turn();
            ++t->users;
            m_turn = t;
        }
        m_object = object;
        // Waiting for another thread's call may itself be stopped.
        try {
            while (!m_turn->mutex.try_lock_for(std::chrono::milliseconds(20))) check_stop();
        } catch (...) {
            leave();
            throw;
        }
        m_locked = true;
    }
    ~ObjectTurn() {
        if (m_locked) m_turn->mutex.unlock();
        leave();
    }
    ObjectTurn(const ObjectTurn&) = delete;
    ObjectTurn& operator=(const ObjectTurn&) = delete;

private:
    void leave() noexcept {
        if (!m_turn) return;
        std::lock_guard<std::mutex> lock(turns_mutex());
        if (--m_turn->users == 0) {
            turns().erase(m_object);
            delete m_turn;
        }
        m_turn = nullptr;
    }
    const void* m_object = nullptr;
    Turn* m_turn = nullptr;
    bool m_locked = false;
};

// ---- SIGINT on the main thread

struct SigintState {
    struct sigaction python_action {};  // Python's handler, restored after the call
    std::atomic<StopSource*> target{nullptr};
    std::atomic<int> in_handler{0};
    bool armed = false;
    unsigned long main_thread = 0;
};

inline SigintState& sigint_state() {
    static SigintState s;
    return s;
}

inline void on_sigint(int sig, siginfo_t* info, void* context) {
    SigintState& s = sigint_state();
    const int saved_errno = errno;
    s.in_handler.fetch_add(1);
    if (StopSource* source = s.target.load()) source->request_stop();
    s.in_handler.fetch_sub(1);
    errno = saved_errno;
    // Python's own handler: it notes the signal for the main thread.
    const struct sigaction& py = s.python_action;
    if (py.sa_flags & SA_SIGINFO) {
        if (py.sa_sigaction) py.sa_sigaction(sig, info, context);
    } else if (py.sa_handler != SIG_DFL && py.sa_handler != SIG_IGN && py.sa_handler != nullptr) {
        py.sa_handler(sig);
    }
}

// _signal.getsignal, _signal.default_int_handler and SIGINT, kept from the
// module's init (never freed: they outlive every call).
struct PythonSignal {
    PyObject* getsignal = nullptr;
    PyObject* default_int_handler = nullptr;
    PyObject* sigint = nullptr;
};

inline PythonSignal& python_signal() {
    static PythonSignal p;
    return p;
}

// Whether SIGINT now means KeyboardInterrupt on this thread: the main thread
// and Python's default handler.
inline bool sigint_raises_here() {
    SigintState& s = sigint_state();
    if (s.armed) return false;  // already inside a call that watches it
    if (PyThread_get_thread_ident() != s.main_thread) return false;
    const PythonSignal& py = python_signal();
    if (!py.getsignal) return false;
    PyObject* handler = PyObject_CallOneArg(py.getsignal, py.sigint);
    if (!handler) {
        PyErr_Clear();
        return false;
    }
    const bool is_default = handler == py.default_int_handler;
    Py_DECREF(handler);
    return is_default;
}

// Chains the handler for one call on the main thread (the GIL held: only this
// thread arms, so no other call can). One system call puts ours in place and
// reads Python's; one more puts Python's back.
class SigintWatch {
public:
    explicit SigintWatch(StopSource& source) {
        if (!sigint_raises_here()) return;
        SigintState& s = sigint_state();
        s.target.store(&source);
        struct sigaction ours {};
        ours.sa_sigaction = &on_sigint;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;  // as Python installs its own, plus the siginfo form
        if (sigaction(SIGINT, &ours, &s.python_action) != 0) {
            s.target.store(nullptr);
            return;
        }
        m_armed = true;
        s.armed = true;
        const struct sigaction& old = s.python_action;
        const bool real = (old.sa_flags & SA_SIGINFO) ? old.sa_sigaction != nullptr
                                                      : old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
        // Not Python's handler at the C level (an embedding that keeps its
        // own): leave it alone.
        if (!real) disarm();
    }
    ~SigintWatch() { disarm(); }
    // Python's handler back in place, and no handler of ours still reading
    // the source, before the source goes.
    void disarm() noexcept {
        if (!m_armed) return;
        SigintState& s = sigint_state();
        sigaction(SIGINT, &s.python_action, nullptr);
        s.target.store(nullptr);
        while (s.in_handler.load() != 0) {
        }
        s.armed = false;
        m_armed = false;
    }
    SigintWatch(const SigintWatch&) = delete;
    SigintWatch& operator=(const SigintWatch&) = delete;

private:
    bool m_armed = false;
};

// Calls now running with the GIL released (a test reads it to know that a
// call has entered C++).
inline std::atomic<long>& calls_in_progress() {
    static std::atomic<long> n{0};
    return n;
}

} // namespace released_detail

// Records the main thread (the module's init runs on it) and Python's
// signal functions.
inline void init_released_calls() {
    released_detail::sigint_state().main_thread = PyThread_get_thread_ident();
    released_detail::PythonSignal& py = released_detail::python_signal();
    if (py.getsignal) return;
    // The C module itself: signal.getsignal wraps it in Python code that
    // raises and catches a ValueError for every handler that is no number.
    pybind11::module_ signal = pybind11::module_::import("_signal");
    py.getsignal = pybind11::object(signal.attr("getsignal")).release().ptr();
    py.default_int_handler = pybind11::object(signal.attr("default_int_handler")).release().ptr();
    py.sigint = pybind11::int_(SIGINT).release().ptr();
}

template <class F>
auto released_call(const void* object, F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    namespace rd = released_detail;
    StopSource source;
    rd::SigintWatch watch(source);
    // A Ctrl-C that came before the handler was chained is Python's to handle now.
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    auto run = [&]() -> R {
        pybind11::gil_scoped_release release;
        const StopScope scope(source);
        struct InProgress {
            InProgress() { rd::calls_in_progress().fetch_add(1); }
            ~InProgress() { rd::calls_in_progress().fetch_sub(1); }
        } in_progress;
        rd::ObjectTurn turn(object);
        return f();
    };
    auto after_stop = [&] {
        watch.disarm();
        // Python's handler runs now and raises KeyboardInterrupt (the stop
        // came from SIGINT, which it has noted).
        if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    };
    if constexpr (std::is_void_v<R>) {
        try {
            run();
        } catch (const StopRequested&) {
            after_stop();
            throw;
        }
        if (source.stop_requested()) after_stop();
    } else {
        try {
            R result = run();
            if (source.stop_requested()) after_stop();
            return result;
        } catch (const StopRequested&) {
            after_stop();
            throw;
        }
    }
}

// The same for calls that make no stop checks (readings of a result, queries
// of a chain): the GIL released and the object's turn taken, no SIGINT
// handler chained (a stop request could not reach them anyway).
template <class F>
auto released_reading(const void* object, F&& f) -> std::invoke_result_t<F&> {
    pybind11::gil_scoped_release release;
    released_detail::ObjectTurn turn(object);
    return f();
}

template <class F> auto released_call(F&& f) -> std::invoke_result_t<F&> {
    return released_call(nullptr, std::forward<F>(f));
}

// Registers what every module of the package shares: StopRequested raises
// KeyboardInterrupt, and the test hook that counts calls in progress.
inline void register_released_calls(pybind11::module_& m) {
    init_released_calls();
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const StopRequested& e) {
            PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
        }
    });
    m.def("_calls_in_progress", [] { return released_detail::calls_in_progress().load(); },
          "Calls of this module now running in C++ without the GIL (for tests).");
}

} // namespace Vantrel3::python
