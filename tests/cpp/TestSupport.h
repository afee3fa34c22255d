#pragma once
// Helpers shared by the C++ test programs of every layer.
#include <gtest/gtest.h>

#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace test_support {

// What error_text gives when the call throws nothing.
inline const char* const no_exception_text = "<no exception>";

// Runs `f` and returns the text of the E it throws (E or a subclass), or
// no_exception_text when it throws nothing. Exceptions of other types pass
// through to the test, which then fails on them.
template <class E = std::runtime_error, class F> std::string error_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.what();
    }
    return no_exception_text;
}

// Like error_text, but the exception must be exactly an E, not a subclass
// (std::out_of_range is no answer where std::runtime_error is wanted).
// Anything else - another type, or no exception - is recorded as a test
// failure and gives an empty text.
template <class E = std::runtime_error, class F> std::string exact_error_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        EXPECT_EQ(typeid(e), typeid(E)) << e.what();
        return e.what();
    } catch (...) {
        ADD_FAILURE() << "unexpected exception type";
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// ---- sampling checks
//
// A test that checks sampled counts against their probabilities may fail by
// chance; every such test here keeps that chance at or below
// kSamplingFalseAlarm, whatever the expected counts (an outcome expected
// 0.1 times is as sound as one expected 1000 times). The bounds are exact
// binomial tails, not normal approximations, which fail far more often than
// they claim where n*p is small. A test making m checks gives each
// kSamplingFalseAlarm / m (the chances add up at most).
inline constexpr double kSamplingFalseAlarm = 1e-6;

// The counts k with P(X < lo) <= alpha/2 and P(X > hi) <= alpha/2 for
// X ~ Binomial(n, p): a count outside [lo, hi] happens by chance with
// probability at most alpha.
struct CountRange {
    size_t lo = 0, hi = 0;
    bool contains(size_t k) const { return lo <= k && k <= hi; }
};

inline CountRange binomial_range(size_t n, double p, double alpha) {
    p = std::clamp(p, 0.0, 1.0);
    if (p == 0.0) return {0, 0};
    if (p == 1.0) return {n, n};
    const double lp = std::log(p), lq = std::log1p(-p), ln_fact_n = std::lgamma(double(n) + 1);
    auto pmf = [&](size_t k) {
        return std::exp(ln_fact_n - std::lgamma(double(k) + 1) - std::lgamma(double(n - k) + 1) + double(k) * lp +
                        double(n - k) * lq);
    };
    CountRange r{0, n};
    double tail = 0;
    for (size_t k = 0; k <= n; ++k) {
        tail += pmf(k);
        if (tail > alpha / 2) {
            r.lo = k;
            break;
        }
    }
    tail = 0;
    for (size_t k = n + 1; k-- > 0;) {
        tail += pmf(k);
        if (tail > alpha / 2) {
            r.hi = k;
            break;
        }
    }
    return r;
}

// Empty when `count` of `n` draws fits probability p at false-alarm rate
// alpha; otherwise a line saying what was seen and what was allowed.
inline std::string binomial_misfit(size_t count, size_t n, double p, double alpha) {
    const CountRange r = binomial_range(n, p, alpha);
    if (r.contains(count)) return {};
    std::ostringstream out;
    out << count << " of " << n << " with p = " << p << " (expected " << double(n) * p << "; allowed " << r.lo << ".."
        << r.hi << " at false-alarm rate " << alpha << ")";
    return out.str();
}

// Whether counts of two independent samples (a of na, b of nb draws) fit
// one and the same unknown probability: given a + b, a is
// Binomial(a + b, na / (na + nb)) exactly.
inline std::string two_sample_misfit(size_t a, size_t na, size_t b, size_t nb, double alpha) {
    const std::string m = binomial_misfit(a, a + b, double(na) / double(na + nb), alpha);
    return m.empty() ? m : "first sample: " + m + " of both samples' count";
}

// Every outcome's count against its probability, at false-alarm rate alpha
// for the whole table (alpha split evenly over the outcomes, so a table of
// 64 outcomes with most n*p far below 1 is as sound as two outcomes). An
// outcome of probability 0 must not occur at all; a count under a key that
// `probs` lacks is a misfit. Keys of `counts` and `probs` match as given.
template <class Key>
std::string counts_misfit(const std::map<Key, size_t>& counts, const std::map<Key, double>& probs, size_t shots,
                          double alpha) {
    std::ostringstream out;
    size_t total = 0;
    for (const auto& [key, c] : counts) {
        total += c;
        if (!probs.count(key)) out << "outcome " << key << " counted " << c << " times, not an outcome; ";
    }
    if (total != shots) out << "counts add up to " << total << ", not " << shots << "; ";
    const double each = alpha / double(std::max<size_t>(1, probs.size()));
    for (const auto& [key, p] : probs) {
        auto it = counts.find(key);
        const std::string m = binomial_misfit(it == counts.end() ? 0 : it->second, shots, p, each);
        if (!m.empty()) out << "outcome " << key << ": " << m << "; ";
    }
    return out.str();
}

// The seed a test gives the library's engines: `fixed`, unless the
// environment variable VANTREL3_TEST_SEED is set, which then picks another
// (mixed with `fixed`, so tests still differ from one another). Loop over
// that variable to run the sampling tests over many seeds; the value "gtest"
// takes Google Test's seed of the iteration instead, which --gtest_shuffle
// --gtest_repeat=N changes from one iteration to the next (N seeds in one
// process).
inline uint64_t test_seed(uint64_t fixed) {
    const char* v = std::getenv("VANTREL3_TEST_SEED");
    if (!v || !*v) return fixed;
    const uint64_t chosen = std::string(v) == "gtest" ? uint64_t(testing::UnitTest::GetInstance()->random_seed())
                                                      : std::strtoull(v, nullptr, 10);
    uint64_t state = chosen * 0x9e3779b97f4a7c15ull + fixed;
    return Vantrel3::splitmix64(state);
}

} // namespace test_support

using test_support::binomial_misfit;
using test_support::counts_misfit;
using test_support::kSamplingFalseAlarm;
using test_support::test_seed;
using test_support::two_sample_misfit;
using test_support::error_text;
using test_support::exact_error_text;
