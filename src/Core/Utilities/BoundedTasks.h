#pragma once
// Runs `count` indexed tasks on a bounded pool: at most as many workers as
// the hardware has threads (the calling thread among them), each taking the
// next index in ascending order. Every task runs to its end or its error; the
// error of the lowest failing index is rethrown on the calling thread, as
// waiting for the tasks in order would report it. Results are the caller's:
// each task writes only its own slot, which the caller joins in index order.
// (The translation chunks and the columns of a circuit's unitary use it.)
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace Vantrel3 {
namespace detail {

template <class F> void run_bounded_tasks(size_t chunks, F&& task) {
    if (chunks == 0) return;
    std::vector<std::exception_ptr> errors(chunks);
    std::atomic<size_t> next{0};
    auto work = [&]() noexcept {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= chunks) return;
            try {
                task(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    const size_t hw = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t workers = std::min(chunks, hw);
    std::vector<std::thread> pool;
    pool.reserve(workers);
    // The calling thread works too, so a pool that cannot grow still finishes.
    for (size_t t = 1; t < workers; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& th : pool) th.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

} // namespace detail
} // namespace Vantrel3
