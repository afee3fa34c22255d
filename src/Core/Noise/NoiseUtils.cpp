/*
 * Provides the arithmetic behind noise channels, on matrices stored as flat row-major vectors.
 * Kraus lists are combined by forming all pairwise products, which optimize_karus_matrices then
 * shortens by dropping zero matrices and merging proportional ones. Pauli maps and probability
 * lists are combined by multiplying their weights. The checking functions test sizes, finite
 * entries and completeness, meaning that the sum of K^dagger K is the identity.
 */
#include "Core/Noise/NoiseUtils.h"

#include <string>

#include <limits>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Vantrel3 {
namespace NoiseUtils {

namespace {
// Gives 4 for 16 entries. A count that is not a square is rounded down, so 8 gives 2.
size_t side_of(size_t entries) { return static_cast<size_t>(std::sqrt(static_cast<double>(entries))); }

bool is_zero_matrix(const Matrix& m) {
    for (const auto& v : m)
        if (std::abs(v.real()) > tolerance || std::abs(v.imag()) > tolerance) return false;
    return true;
}
} // namespace

void assert_probs_equal_to_one(const std::vector<double>& probs) {
    double sum = 0.0;
    for (double p : probs) sum += p;
    // The negated comparison also refuses a sum that is NaN.
    if (probs.empty() || !(std::abs(1.0 - sum) <= tolerance))
        throw std::runtime_error("The sum of probabilities is not equal to 1");
}

bool matrix_equal(const Matrix& a, const Matrix& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i].real() - b[i].real()) > tolerance) return false;
        if (std::abs(a[i].imag() - b[i].imag()) > tolerance) return false;
    }
    return true;
}

// unique removes only neighbouring duplicates, hence the sort: {3, 1, 3} becomes {1, 3}.
void unique_vector(std::vector<size_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The first matrix supplies the high part of the row and column index, the second the low part.
// For two 2x2 inputs, a[1] (row 0, column 1) and b[2] (row 1, column 0) meet at row 1, column 2,
// which is index 6.
Matrix tensor(const Matrix& a, const Matrix& b) {
    const size_t da = side_of(a.size()), db = side_of(b.size());
    const size_t d = da * db;
    Matrix out(a.size() * b.size(), {0.0, 0.0});
    for (size_t i = 0; i < a.size(); ++i) {
        const size_t ra = i / da, ca = i % da;
        for (size_t j = 0; j < b.size(); ++j) {
            const size_t rb = j / db, cb = j % db;
            const size_t index = (ra * db + rb) * d + (ca * db + cb);
            // Only square inputs fill every index in range; anything else is
            // dropped rather than written past the end.
            if (index < out.size()) out[index] = a[i] * b[j];
        }
    }
    return out;
}

// Returns the largest distance between an entry of the sum of K^dagger K and the identity. Input
// that cannot form a channel gives infinity, so a caller comparing with a limit refuses it without
// a separate test.
double completeness_error(const KarusList& karus) {
    const double inf = std::numeric_limits<double>::infinity();
    if (karus.empty()) return inf;
    const size_t entries = karus.front().size();
    // Looks for the side in integers to detect sizes that are not square: 8 entries stop at d = 3,
    // and 9 differs from 8.
    size_t d = 0;
    while (d * d < entries) ++d;
    if (d == 0 || d * d != entries) return inf;
    std::vector<std::complex<double>> sum(entries, 0.0);
    for (const auto& k : karus) {
        if (k.size() != entries) return inf;
        // A NaN has to be caught here, since std::max below would keep the old value and hide it.
        for (const auto& v : k)
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) return inf;
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c) {
                std::complex<double> acc = 0.0;
                // Entry (r, c) of K^dagger K: column r of K, conjugated, times column c.
                for (size_t m = 0; m < d; ++m) acc += std::conj(k[m * d + r]) * k[m * d + c];
                sum[r * d + c] += acc;
            }
    }
    double worst = 0.0;
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) worst = std::max(worst, std::abs(sum[r * d + c] - (r == c ? 1.0 : 0.0)));
    return worst;
}

// The tests before completeness_error give each kind of bad input its own message; that function
// would report them all as infinity.
void check_karus_completeness(const KarusList& karus, const char* where) {
    const std::string head = std::string(where) + ": ";
    if (karus.empty()) throw std::runtime_error(head + "karus matrices is empty");
    for (const auto& k : karus) {
        if (k.size() != 4 && k.size() != 16)
            throw std::runtime_error(head + "a Kraus matrix of " + std::to_string(k.size()) +
                                     " entries is neither 2x2 nor 4x4");
        if (k.size() != karus.front().size()) throw std::runtime_error(head + "the Kraus matrices differ in size");
        for (const auto& v : k)
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
                throw std::runtime_error(head + "a Kraus matrix entry is not a finite number");
    }
    const double error = completeness_error(karus);
    if (!(error <= 1e-6))
        throw std::runtime_error(head + "the Kraus matrices are not trace preserving: the sum of K^dagger K differs "
                                 "from the identity by " + std::to_string(error));
}

// Sizes are compared only with each other: 16 entries mean two qubits and any other common size
// means one.
size_t get_karus_error_qubit_num(const KarusList& karus) {
    if (karus.empty()) throw std::runtime_error("karus matrices is empty");
    const size_t first = karus.front().size();
    for (const auto& m : karus)
        if (m.size() != first) throw std::runtime_error("matrices param error");
    return first == 16 ? 2 : 1;
}

// The product for p[i] and q[j] sits at i * q.size() + j: {0.9, 0.1} and {0.8, 0.2} give {0.72,
// 0.18, 0.08, 0.02}. Both lists must have the same length and each must sum to 1.
std::vector<double> get_tensor_probs(const std::vector<double>& p, const std::vector<double>& q) {
    assert_probs_equal_to_one(p);
    assert_probs_equal_to_one(q);
    if (p.size() != q.size()) throw std::runtime_error("probs size error");
    std::vector<double> out(p.size() * q.size());
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = 0; j < q.size(); ++j) out[i * q.size() + j] = p[i] * q[j];
    return out;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    const size_t n = side_of(a.size());
    Matrix out(a.size(), {0.0, 0.0});
    // B must match A; a shorter B is read only where it has entries.
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) {
            std::complex<double> sum{0.0, 0.0};
            for (size_t k = 0; k < n; ++k) {
                const size_t bi = k * n + c;
                if (bi < b.size()) sum += a[r * n + k] * b[bi];
            }
            out[r * n + c] = sum;
        }
    return out;
}

bool is_rotation_gate(GateType type) { return type == GateType::RX || type == GateType::RY || type == GateType::RZ || type == GateType::CP; }

// Shortens the list in place without changing the channel beyond the tolerance. Matrices are
// scaled to a largest entry of magnitude 1, equal ones are merged, and the weights are multiplied
// back. Only the magnitude is divided out, so X and -X stay separate. The result is true whether
// or not anything was merged.
bool optimize_karus_matrices(KarusList& karus) {
    // Zero matrices must go before the scaling, which divides by the largest magnitude.
    karus.erase(std::remove_if(karus.begin(), karus.end(), is_zero_matrix), karus.end());

    std::vector<double> weights;
    weights.reserve(karus.size());
    for (auto& m : karus) {
        size_t best = 0;
        double best_norm = -1.0;
        for (size_t i = 0; i < m.size(); ++i) {
            double n2 = std::norm(m[i]);
            if (n2 > best_norm) {
                best_norm = n2;
                best = i;
            }
        }
        const double w = std::abs(m[best]);
        for (auto& v : m) v = {v.real() / w, v.imag() / w};
        weights.push_back(w);
    }

    // Written as a + 1 < size because size() - 1 would wrap around on an empty list.
    for (size_t a = 0; a + 1 < karus.size(); ++a) {
        size_t i = a + 1;
        while (i < karus.size()) {
            if (matrix_equal(karus[a], karus[i])) {
                // Weights add as squares because K enters the channel twice: 0.6 X and 0.8 X merge
                // into X with weight sqrt(0.36 + 0.64) = 1.
                weights[a] = std::sqrt(weights[a] * weights[a] + weights[i] * weights[i]);
                karus.erase(karus.begin() + static_cast<std::ptrdiff_t>(i));
                // weights stays parallel to karus, so both lose the same index. The next matrix
                // moves into position i, which is why i does not advance here.
                weights.erase(weights.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    for (size_t k = 0; k < karus.size(); ++k)
        for (auto& v : karus[k]) v *= weights[k];
    return true;
}

KarusList get_tensor_matrices(const KarusList& a, const KarusList& b) {
    for (const auto& m : a)
        if (m.size() != 4) throw std::runtime_error("karus matrices size error");
    for (const auto& m : b)
        if (m.size() != 4) throw std::runtime_error("karus matrices size error");
    KarusList out;
    out.reserve(a.size() * b.size());
    for (const auto& x : a)
        for (const auto& y : b) out.push_back(tensor(x, y));
    optimize_karus_matrices(out);
    return out;
}

// Keys are joined and probabilities multiplied: "X" at 0.1 and "Z" at 0.2 give "XZ" at 0.02. Keys
// within each map should have one length, since otherwise two pairs could join to the same string
// and the later would overwrite the earlier.
PauliMap tensor_map(const PauliMap& p, const PauliMap& q) {
    PauliMap out;
    for (const auto& [s, ps] : p)
        for (const auto& [t, qt] : q) out[s + t] = ps * qt;
    return out;
}

// An empty list counts as no channel, and the other list comes back unchanged. In each product x *
// y the matrix from b acts on the state first.
KarusList get_compose_karus_matrices(const KarusList& a, const KarusList& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    KarusList out;
    out.reserve(a.size() * b.size());
    for (const auto& x : a)
        for (const auto& y : b) out.push_back(x * y);
    optimize_karus_matrices(out);
    return out;
}

} // namespace NoiseUtils
} // namespace Vantrel3
