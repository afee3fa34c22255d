#include "Core/Utilities/Stop.h"

namespace Vantrel3 {

namespace {
// Bumped by every process-wide request: a call stops when the count differs
// from the one it began with, so a request reaches the calls running then and
// no later one. Lock-free, so request_stop() may run in a signal handler.
std::atomic<uint64_t> g_requests{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

thread_local const StopScope* t_scope = nullptr;
thread_local int t_calls = 0;          // nesting of StopCall on this thread
thread_local uint64_t t_call_epoch = 0; // g_requests when the outermost call began
thread_local detail::StopCheckHook t_hook = nullptr;
thread_local void* t_hook_context = nullptr;
thread_local uint64_t t_hook_checks = 0;
} // namespace

StopRequested::StopRequested() : std::runtime_error("stopped: a stop was requested") {}

StopScope::StopScope(const StopSource& source) noexcept : m_source(&source), m_outer(t_scope) { t_scope = this; }

StopScope::~StopScope() { t_scope = m_outer; }

void request_stop() noexcept { g_requests.fetch_add(1, std::memory_order_relaxed); }

bool StopPoint::requested() const noexcept {
    for (const StopScope* s = scope; s; s = s->m_outer)
        if (s->m_source->stop_requested()) return true;
    return in_call && g_requests.load(std::memory_order_relaxed) != epoch;
}

StopPoint current_stop_point() noexcept { return StopPoint{t_scope, t_call_epoch, t_calls > 0}; }

StopPointScope::StopPointScope(const StopPoint& point) noexcept
    : m_scope(t_scope), m_calls(t_calls), m_epoch(t_call_epoch) {
    t_scope = point.scope;
    t_calls = point.in_call ? 1 : 0;
    t_call_epoch = point.epoch;
}

StopPointScope::~StopPointScope() {
    t_scope = m_scope;
    t_calls = m_calls;
    t_call_epoch = m_epoch;
}

bool stop_requested() noexcept { return current_stop_point().requested(); }

void check_stop() {
    if (t_hook) t_hook(t_hook_context, ++t_hook_checks);
    if (stop_requested()) throw StopRequested();
}

namespace detail {

StopCall::StopCall() noexcept {
    if (t_calls++ == 0) t_call_epoch = g_requests.load(std::memory_order_relaxed);
}

StopCall::~StopCall() { --t_calls; }

void set_stop_check_hook(StopCheckHook hook, void* context) noexcept {
    t_hook = hook;
    t_hook_context = context;
    t_hook_checks = 0;
}

} // namespace detail
} // namespace Vantrel3
