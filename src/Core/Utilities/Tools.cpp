/*
 * Hands out numbered names, seeds and uniform draws from three process-wide Mersenne Twister
 * engines, and settles which seed, if any, is in force for the Weyl decomposition. Each engine has
 * its own lock, and code that uses an engine holds that lock from fetching the reference until its
 * last draw. Fetching is also the moment when a forked child reseeds, so nothing keeps an engine
 * reference between uses. Streams seeded here then draw without touching the shared engines.
 */
#include "Core/Utilities/Tools.h"

#include "Core/Utilities/ForkSafety.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>

namespace Vantrel3 {

std::map<std::string, int> NameGenerator::counter_;

namespace {
detail::ForkSafeMutex name_counters_lock;
// One lock per engine (RandomEngine's order), defined here so they register
// for the fork handlers when the library is loaded.
detail::ForkSafeMutex random_engine_locks[3];
} // namespace

// The first use of a prefix inserts a zero counter, so "q", "q", "r" give q_0, q_1, r_0. The
// number is copied out under the lock, and the string is built after it is released.
std::string NameGenerator::generate_name(const std::string& prefix) {
    int n;
    {
        std::lock_guard<std::mutex> lock(name_counters_lock);
        int& slot = counter_[prefix];
        n = slot++;
    }
    return prefix + "_" + std::to_string(n);
}

namespace detail {

void write_error_line(const char* file, int line, const char* function, const std::string& message) {
    std::cerr << get_file_name(file) << " " << line << " " << function << " " << message << std::endl;
}

namespace {

struct ProcessEngine {
    std::mt19937_64 engine;
    uint64_t forks_seen;
    // The engines start apart even where the clock reads the same for all.
    explicit ProcessEngine(uint64_t stream)
        : engine(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                 (stream * 0x9e3779b97f4a7c15ull)),
          forks_seen(forks_in_child()) {}
};

// All three engines are built on the first call, whichever one is asked for.
ProcessEngine& process_engine(RandomEngine which) {
    static ProcessEngine general(0), read_out(1), pauli_error(2);
    switch (which) {
    case RandomEngine::ReadOut: return read_out;
    case RandomEngine::PauliError: return pauli_error;
    default: return general;
    }
}

// The seed of engine `which` under the test hook's seed: the general engine
// takes the seed itself, the others a SplitMix64 mix of it and their number.
uint64_t derived_seed(uint64_t seed, RandomEngine which) {
    if (which == RandomEngine::General) return seed;
    uint64_t state = seed + 0x9e3779b97f4a7c15ull * uint64_t(which);
    return splitmix64(state);
}

} // namespace

namespace {
// Indexed by the RandomEngine value; atomic because process_engine_uses reads it without the
// engine's lock.
std::atomic<uint64_t> engine_uses[3];
} // namespace

uint64_t process_engine_uses(RandomEngine which) { return engine_uses[size_t(which)].load(std::memory_order_relaxed); }

// The caller must already hold random_engine_mutex(which). Each fetch counts as one use however
// many numbers are then drawn, and reseeding counts too.
std::mt19937_64& random_engine_unlocked(RandomEngine which) {
    engine_uses[size_t(which)].fetch_add(1, std::memory_order_relaxed);
    ProcessEngine& e = process_engine(which);
    reseed_after_fork(e.engine, e.forks_seen);
    return e.engine;
}

std::mutex& random_engine_mutex(RandomEngine which) { return random_engine_locks[size_t(which)]; }

std::mt19937_64& random_engine_unlocked() { return random_engine_unlocked(RandomEngine::General); }

std::mutex& random_engine_mutex() { return random_engine_mutex(RandomEngine::General); }

void seed_random_generator19937(uint64_t seed) {
    for (RandomEngine which : {RandomEngine::General, RandomEngine::ReadOut, RandomEngine::PauliError}) {
        std::lock_guard<std::mutex> lock(random_engine_mutex(which));
        std::mt19937_64& engine = random_engine_unlocked(which); // takes a pending fork reseed first
        // Were the fork reseed still pending here, the engine's next use would overwrite this seed
        // with a fresh one.
        engine.seed(derived_seed(seed, which));
    }
}

namespace {
// Bit 32 set: a seed is in force, its value in the low 32 bits.
std::atomic<uint64_t> weyl_seed{0};

// FixedWeylSeed scopes held by this thread, and the seed they give.
thread_local int t_fixed_weyl_scopes = 0;
constexpr uint32_t kFixedWeylSeed = 0x9e3779b9u;
} // namespace

// The flag bit keeps seed 0 distinct from no seed: 5 is stored as 0x100000005, 0 as 0x100000000.
void seed_weyl_decomposition(uint32_t seed) { weyl_seed.store((uint64_t{1} << 32) | seed); }

void clear_weyl_decomposition_seed() { weyl_seed.store(0); }

// A process-wide seed wins over this thread's FixedWeylSeed scopes. On false, `seed` is left
// untouched.
bool weyl_decomposition_seed(uint32_t& seed) {
    const uint64_t v = weyl_seed.load();
    if (v >> 32) {
        seed = static_cast<uint32_t>(v);
        return true;
    }
    if (t_fixed_weyl_scopes == 0) return false;
    seed = kFixedWeylSeed;
    return true;
}

// A count rather than a flag, so scopes may nest; each must end on the thread that began it, since
// the count is per thread.
FixedWeylSeed::FixedWeylSeed() { ++t_fixed_weyl_scopes; }
FixedWeylSeed::~FixedWeylSeed() { --t_fixed_weyl_scopes; }

} // namespace detail

// Maps one draw linearly: with a = -2, b = 2 and a unit value of 0.25 the result is -1.
double random_generator19937(double a, double b) {
    uint64_t x = with_random_engine([](std::mt19937_64& e) { return e(); });
    return a + (b - a) * unit_interval(x);
}

std::vector<double> sorted_uniform_draws(size_t n) {
    std::vector<double> draws(n);
    with_random_engine([&](std::mt19937_64& e) {
        for (auto& d : draws) d = unit_interval(e());
    });
    std::sort(draws.begin(), draws.end());
    return draws;
}

// Advances the caller's stream by n draws and leaves the process engines alone.
std::vector<double> sorted_uniform_draws(size_t n, SampleStream& stream) {
    std::vector<double> draws(n);
    for (auto& d : draws) d = stream.uniform();
    std::sort(draws.begin(), draws.end());
    return draws;
}

uint64_t draw_stream_seed(RandomEngine which) {
    return with_random_engine(which, [](std::mt19937_64& e) { return e(); });
}

RunStreams RunStreams::from_process_engines() {
    // All three locks are held together, so the seeds of one run are drawn as a set, with no other
    // run's draws in between. scoped_lock acquires them without deadlock whatever order other
    // threads use. The unlocked accessors are needed below because a std::mutex must not be locked
    // twice by one thread.
    std::scoped_lock lock(detail::random_engine_mutex(RandomEngine::General),
                          detail::random_engine_mutex(RandomEngine::ReadOut),
                          detail::random_engine_mutex(RandomEngine::PauliError));
    const uint64_t general = detail::random_engine_unlocked(RandomEngine::General)();
    const uint64_t read_out = detail::random_engine_unlocked(RandomEngine::ReadOut)();
    const uint64_t pauli_error = detail::random_engine_unlocked(RandomEngine::PauliError)();
    return RunStreams{SampleStream(general), SampleStream(read_out), SampleStream(pauli_error)};
}

std::vector<uint64_t> draw_stream_seeds(size_t count) {
    std::vector<uint64_t> seeds(count);
    with_random_engine([&](std::mt19937_64& e) {
        for (auto& s : seeds) s = e();
    });
    return seeds;
}

} // namespace Vantrel3

// Null gives an empty string. A backslash counts only when there is no slash: "a\b.cpp" gives
// "b.cpp", but "a/b\c.cpp" gives "b\c.cpp".
std::string get_file_name(const char* path) {
    std::string p(path ? path : "");
    auto slash = p.rfind('/');
    if (slash != std::string::npos) return p.substr(slash + 1);
    auto back = p.rfind('\\');
    if (back != std::string::npos) return p.substr(back + 1);
    return p;
}
