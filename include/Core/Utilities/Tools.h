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

// The process-wide engines, each a 64-bit Mersenne Twister with a lock of its
// own, seeded on first use from the system clock, one per role: the general
// one (samples, measurements, Kraus branches), the read-out errors of
// measurements, and the Pauli errors a noise model inserts. A run takes one
// seed from each and draws from streams of its own (RunStreams); calls
// outside a run seed a stream per call.
enum class RandomEngine { General, ReadOut, PauliError };

// A uniform draw in [a, b) from the general engine. Safe to call from
// several threads.
double random_generator19937(double a = 0.0, double b = 1.0);

// One 64-bit engine output as a uniform draw in [0, 1): the output times
// 2^-64, where rounding up to 1 stays at the largest double below 1.
inline double unit_interval(uint64_t bits) {
    double u = static_cast<double>(bits) * 0x1p-64;
    return u >= 1.0 ? 0x1.fffffffffffffp-1 : u;
}

// n draws in [0, 1) from the process-wide engine (one lock for all), sorted.
std::vector<double> sorted_uniform_draws(size_t n);

// One step of SplitMix64: advances `state` and returns its next output, a
// well-mixed 64-bit value (used to spread one seed over several words).
inline uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A small engine of its own for one block of parallel work (xoshiro256++,
// its state filled from one 64-bit seed by SplitMix64). Work split over a
// team takes one stream per block, each seeded from the general engine in
// block order before the loop starts: what every block draws then depends on
// the general engine's state alone, not on the team or on which thread runs
// the block, and no draw takes a lock.
class SampleStream {
public:
    using result_type = uint64_t;
    explicit SampleStream(uint64_t seed) {
        for (auto& word : m_s) word = splitmix64(seed);
    }
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~uint64_t(0); }
    result_type operator()() {
        const uint64_t out = rotl(m_s[0] + m_s[3], 23) + m_s[0];
        const uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = rotl(m_s[3], 45);
        return out;
    }
    // A uniform draw in [0, 1), as unit_interval.
    double uniform();

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_s[4];
};

// Shots per stream where sampling is split over a team: fixed, so the cut
// into blocks, and with it every sample, is the same on every team.
inline constexpr size_t kShotsPerStream = 256;

// Seeds of `count` streams: that many outputs of the general engine, in
// order, under one lock.
std::vector<uint64_t> draw_stream_seeds(size_t count);

// n draws in [0, 1) from `stream`, sorted.
std::vector<double> sorted_uniform_draws(size_t n, SampleStream& stream);

// One output of engine `which`, under its lock: the seed of a stream.
uint64_t draw_stream_seed(RandomEngine which);

// The streams one run draws from, one per engine role. A run seeds them at
// its start, one output of each process engine in RandomEngine's order under
// their locks taken together, and hands them down to everything that draws
// (measurement collapse, Kraus branches, Pauli errors, read-out errors): no
// draw inside the run takes a lock, and what the run draws depends on the
// engines' state at its start alone.
struct RunStreams {
    SampleStream general;
    SampleStream read_out;
    SampleStream pauli_error;
    static RunStreams from_process_engines();
    SampleStream& of(RandomEngine which) {
        return which == RandomEngine::ReadOut ? read_out : which == RandomEngine::PauliError ? pauli_error : general;
    }
};

// The same engine, for samplers that need raw 64-bit outputs. Each call takes
// the engine's lock for the duration of `draw`.
template <class F> auto with_random_engine(F&& draw);

namespace detail {
// An engine and its lock; the engine is used only under the lock. The
// overloads without an argument are the general engine.
std::mt19937_64& random_engine_unlocked(RandomEngine which);
std::mutex& random_engine_mutex(RandomEngine which);
std::mt19937_64& random_engine_unlocked();
std::mutex& random_engine_mutex();
// Test hook: how often engine `which` was reached (once per locked use,
// whatever the number of outputs taken under the lock), so a test can tell
// that a run reached the process engines only to seed its streams.
uint64_t process_engine_uses(RandomEngine which);
// Test hook: re-seeds every engine above (the general one with `seed`, the
// others with values derived from it), so a test can repeat a run, noisy
// runs included: samples and counts then repeat bit for bit. Users get no
// seed; a forked child still draws anew.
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

// The same for any of the engines.
template <class F> auto with_random_engine(RandomEngine which, F&& draw) {
    std::lock_guard<std::mutex> lock(detail::random_engine_mutex(which));
    return draw(detail::random_engine_unlocked(which));
}

inline double SampleStream::uniform() { return unit_interval((*this)()); }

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
