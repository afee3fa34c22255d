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
detail::ForkSafeMutex random_engine_lock;
} // namespace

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

std::mt19937_64& random_engine_unlocked() {
    static std::mt19937_64 engine = [] {
        std::mt19937_64 e;
        e.seed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
        return e;
    }();
    static uint64_t forks_seen = forks_in_child();
    reseed_after_fork(engine, forks_seen);
    return engine;
}

std::mutex& random_engine_mutex() { return random_engine_lock; }

void seed_random_generator19937(uint64_t seed) {
    std::lock_guard<std::mutex> lock(random_engine_mutex());
    random_engine_unlocked().seed(seed);
}

namespace {
// Bit 32 set: a seed is in force, its value in the low 32 bits.
std::atomic<uint64_t> weyl_seed{0};

// FixedWeylSeed scopes held by this thread, and the seed they give.
thread_local int t_fixed_weyl_scopes = 0;
constexpr uint32_t kFixedWeylSeed = 0x9e3779b9u;
} // namespace

void seed_weyl_decomposition(uint32_t seed) { weyl_seed.store((uint64_t{1} << 32) | seed); }

void clear_weyl_decomposition_seed() { weyl_seed.store(0); }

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

FixedWeylSeed::FixedWeylSeed() { ++t_fixed_weyl_scopes; }
FixedWeylSeed::~FixedWeylSeed() { --t_fixed_weyl_scopes; }

} // namespace detail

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

} // namespace Vantrel3

std::string get_file_name(const char* path) {
    std::string p(path ? path : "");
    auto slash = p.rfind('/');
    if (slash != std::string::npos) return p.substr(slash + 1);
    auto back = p.rfind('\\');
    if (back != std::string::npos) return p.substr(back + 1);
    return p;
}
