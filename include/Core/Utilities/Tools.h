#pragma once
// Process-wide helpers every layer leans on: unique names, the error-line
// convention and the shared random engine.
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vantrel3 {

// Unique names prefix + "_" + n, one counter per prefix, starting at 0.
class NameGenerator {
public:
    static std::string generate_name(const std::string& prefix);

private:
    static std::map<std::string, int> counter_;
};

} // namespace Vantrel3

// Base name of a source path: the text after the last '/', else after the last '\'.
std::string get_file_name(const char* path);

namespace Vantrel3 {
namespace detail {
// Writes one error line to standard error: "<file> <line> <function> <message>".
void write_error_line(const char* file, int line, const char* function, const std::string& message);
} // namespace detail

// A uniform draw in [a, b) from the one process-wide 64-bit Mersenne Twister,
// seeded on first use from the system clock. Safe to call from several threads.
double random_generator19937(double a = 0.0, double b = 1.0);

// One 64-bit engine output as a uniform draw in [0, 1): the output times
// 2^-64, where rounding up to 1 stays at the largest double below 1.
inline double unit_interval(uint64_t bits) {
    double u = static_cast<double>(bits) * 0x1p-64;
    return u >= 1.0 ? 0x1.fffffffffffffp-1 : u;
}

// n draws in [0, 1) from the process-wide engine (one lock for all), sorted.
std::vector<double> sorted_uniform_draws(size_t n);

// The same engine, for samplers that need raw 64-bit outputs. Each call takes
// the engine's lock for the duration of `draw`.
template <class F> auto with_random_engine(F&& draw);

namespace detail {
std::mt19937_64& random_engine_unlocked();
std::mutex& random_engine_mutex();
// Test hook: re-seeds the process-wide engine so a test can repeat a sequence.
void seed_random_generator19937(uint64_t seed);
// Test hook for the two-qubit Weyl decomposition, which draws from a 32-bit
// engine of its own per call, seeded from the random device: while a seed is
// set, each call seeds its engine from it instead, so a test can repeat a run.
void seed_weyl_decomposition(uint32_t seed);
void clear_weyl_decomposition_seed();
// True, with the seed, while one is set (or while the calling thread holds a
// FixedWeylSeed).
bool weyl_decomposition_seed(uint32_t& seed);
// While one lives, the Weyl decompositions that the calling thread makes
// seed their engines from one fixed value (a test seed still wins): the CPU
// machine's transpile step, which only saves time, then rewrites a program
// the same way every run, so repeated runs give the same bits. Other threads
// keep the random device.
class FixedWeylSeed {
public:
    FixedWeylSeed();
    ~FixedWeylSeed();
    FixedWeylSeed(const FixedWeylSeed&) = delete;
    FixedWeylSeed& operator=(const FixedWeylSeed&) = delete;
};
} // namespace detail

template <class F> auto with_random_engine(F&& draw) {
    std::lock_guard<std::mutex> lock(detail::random_engine_mutex());
    return draw(detail::random_engine_unlocked());
}

} // namespace Vantrel3

// Writes the error line of the enclosing function and carries on (a warning).
#define VANTREL3_WARN_LINE(msg)                                                          \
    do {                                                                                  \
        std::ostringstream vantrel3_ss_;                                                  \
        vantrel3_ss_ << msg;                                                              \
        ::Vantrel3::detail::write_error_line(__FILE__, __LINE__, __func__, vantrel3_ss_.str()); \
    } while (0)

// Writes the error line of the enclosing function, then throws
// std::runtime_error carrying the message alone.
#define VANTREL3_THROW(msg)                                                               \
    do {                                                                                  \
        std::ostringstream vantrel3_ss_;                                                  \
        vantrel3_ss_ << msg;                                                              \
        ::Vantrel3::detail::write_error_line(__FILE__, __LINE__, __func__, vantrel3_ss_.str()); \
        throw std::runtime_error(vantrel3_ss_.str());                                     \
    } while (0)

// As VANTREL3_THROW, naming the function explicitly (constructors report the
// class name, builders a fixed name).
#define VANTREL3_THROW_IN(function, msg)                                                  \
    do {                                                                                  \
        std::ostringstream vantrel3_ss_;                                                  \
        vantrel3_ss_ << msg;                                                              \
        ::Vantrel3::detail::write_error_line(__FILE__, __LINE__, function, vantrel3_ss_.str()); \
        throw std::runtime_error(vantrel3_ss_.str());                                     \
    } while (0)
