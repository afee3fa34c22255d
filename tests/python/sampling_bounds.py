"""Exact bounds for sampled counts, shared by the Python tests.

A test that checks sampled counts may fail by chance; each one here keeps
that chance at or below SAMPLING_FALSE_ALARM (a test making m checks gives
each SAMPLING_FALSE_ALARM / m). The bounds are exact binomial tails, sound
for small expected counts too, where a normal bound fails far more often
than it claims.
"""
import math
import os

SAMPLING_FALSE_ALARM = 1e-6


def binomial_range(n, p, alpha):
    """(lo, hi): P(X < lo) <= alpha/2 and P(X > hi) <= alpha/2, X ~ Binomial(n, p)."""
    p = min(max(p, 0.0), 1.0)
    if p == 0.0:
        return 0, 0
    if p == 1.0:
        return n, n
    lp, lq, lfn = math.log(p), math.log1p(-p), math.lgamma(n + 1)

    def pmf(k):
        return math.exp(lfn - math.lgamma(k + 1) - math.lgamma(n - k + 1) + k * lp + (n - k) * lq)

    lo, hi, tail = 0, n, 0.0
    for k in range(n + 1):
        tail += pmf(k)
        if tail > alpha / 2:
            lo = k
            break
    tail = 0.0
    for k in range(n, -1, -1):
        tail += pmf(k)
        if tail > alpha / 2:
            hi = k
            break
    return lo, hi


def binomial_misfit(count, n, p, alpha=SAMPLING_FALSE_ALARM):
    """'' when count of n draws fits probability p at false-alarm rate alpha, else what was seen."""
    lo, hi = binomial_range(n, p, alpha)
    if lo <= count <= hi:
        return ""
    return f"{count} of {n} with p = {p} (expected {n * p:g}; allowed {lo}..{hi} at false-alarm rate {alpha:g})"


def counts_misfit(counts, probs, shots, alpha=SAMPLING_FALSE_ALARM):
    """Every outcome's count against its probability, alpha split over the outcomes; '' when all fit."""
    out = []
    if sum(counts.values()) != shots:
        out.append(f"counts add up to {sum(counts.values())}, not {shots}")
    out += [f"outcome {k} counted {c} times, not an outcome" for k, c in counts.items() if k not in probs]
    each = alpha / max(1, len(probs))
    for k, p in probs.items():
        m = binomial_misfit(counts.get(k, 0), shots, p, each)
        if m:
            out.append(f"outcome {k}: {m}")
    return "; ".join(out)


def seed_for_test(fixed):
    """The seed a test gives the library's engines: `fixed`, unless
    VANTREL3_TEST_SEED picks another (mixed with `fixed`, so tests still
    differ), as the C++ tests do; loop over it to run over many seeds."""
    chosen = os.environ.get("VANTREL3_TEST_SEED")
    if not chosen:
        return fixed
    return (int(chosen) * 0x9E3779B97F4A7C15 + fixed) % 2**64
