#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>

namespace Vantrel3 {

std::map<std::string, int> NameGenerator::counter_;
std::mutex NameGenerator::mutex_;

std::string NameGenerator::generate_name(const std::string& prefix) {
    int n;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    return engine;
}

std::mutex& random_engine_mutex() {
    static std::mutex m;
    return m;
}

void seed_random_generator19937(uint64_t seed) {
    std::lock_guard<std::mutex> lock(random_engine_mutex());
    random_engine_unlocked().seed(seed);
}

namespace {
// Bit 32 set: a seed is in force, its value in the low 32 bits.
std::atomic<uint64_t> weyl_seed{0};
} // namespace

void seed_weyl_decomposition(uint32_t seed) { weyl_seed.store((uint64_t{1} << 32) | seed); }

void clear_weyl_decomposition_seed() { weyl_seed.store(0); }

bool weyl_decomposition_seed(uint32_t& seed) {
    const uint64_t v = weyl_seed.load();
    if (!(v >> 32)) return false;
    seed = static_cast<uint32_t>(v);
    return true;
}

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
