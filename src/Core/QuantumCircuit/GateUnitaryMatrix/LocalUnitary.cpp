#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"

#include <algorithm>
#include <cmath>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {
namespace detail {

LocalGate make_local_gate(const QGate& gate, const std::vector<size_t>& block_qubits) {
    return make_local_gate(gate.matrix(true), gate, block_qubits);
}

LocalGate make_local_gate(Eigen::MatrixXcd matrix, const QGate& gate, const std::vector<size_t>& block_qubits) {
    LocalGate g;
    g.matrix = std::move(matrix);
    std::vector<size_t> qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    if (g.matrix.rows() != (Eigen::Index(1) << qubits.size()) || g.matrix.cols() != g.matrix.rows())
        VANTREL3_THROW("gate " << gate.name() << " has a " << g.matrix.rows() << "x" << g.matrix.cols()
                               << " matrix for " << qubits.size() << " qubits");
    for (size_t q : qubits) {
        auto it = std::lower_bound(block_qubits.begin(), block_qubits.end(), q);
        if (it == block_qubits.end() || *it != q)
            VANTREL3_THROW("gate " << gate.name() << " acts on qubit " << q << " outside its block");
        g.positions.push_back(static_cast<size_t>(it - block_qubits.begin()));
    }
    return g;
}

// offset[j]: the index bits of the gate's local basis state j, spread onto
// its positions.
static void gate_offsets(const LocalGate& gate, size_t side, size_t* offset) noexcept {
    const size_t k = gate.positions.size();
    for (size_t j = 0; j < side; ++j) {
        offset[j] = 0;
        for (size_t b = 0; b < k; ++b)
            if ((j >> b) & 1U) offset[j] |= size_t{1} << gate.positions[b];
    }
}

void apply_local_gate(const LocalGate& gate, std::complex<double>* state, size_t dim) noexcept {
    apply_local_gate_to_columns(gate, state, dim, 1);
}

void apply_local_gate_to_columns(const LocalGate& gate, std::complex<double>* columns, size_t dim,
                                 size_t count) noexcept {
    const size_t k = gate.positions.size();
    const size_t side = size_t{1} << k;
    size_t mask = 0;
    for (size_t p : gate.positions) mask |= size_t{1} << p;
    // Offsets of the 2^k amplitudes of one group, in the matrix's index order.
    // Blocks hold a few qubits: the scratch lives on the stack up to 64 entries.
    size_t offset_small[64];
    std::complex<double> in_small[64];
    std::vector<size_t> offset_big;
    std::vector<std::complex<double>> in_big;
    size_t* offset = offset_small;
    std::complex<double>* in = in_small;
    if (side > 64) {
        offset_big.resize(side);
        in_big.resize(side);
        offset = offset_big.data();
        in = in_big.data();
    }
    gate_offsets(gate, side, offset);
    const std::complex<double>* m = gate.matrix.data(); // column-major: (r, c) at c * side + r
    for (size_t column = 0; column < count; ++column) {
        std::complex<double>* state = columns + column * dim;
        for (size_t base = 0; base < dim; ++base) {
            if (base & mask) continue;
            for (size_t j = 0; j < side; ++j) in[j] = state[base | offset[j]];
            for (size_t r = 0; r < side; ++r) {
                std::complex<double> acc = 0.0;
                for (size_t c = 0; c < side; ++c) acc += m[c * side + r] * in[c];
                state[base | offset[r]] = acc;
            }
        }
    }
}

namespace {

// out = x * (gr + i gi), written out as the general path writes its products.
inline void scale_row(double* x, size_t width, double gr, double gi) noexcept {
    for (size_t col = 0; col < width; ++col) {
        const double xr = x[2 * col], xi = x[2 * col + 1];
        x[2 * col] = gr * xr - gi * xi;
        x[2 * col + 1] = gr * xi + gi * xr;
    }
}

} // namespace

void apply_local_gate_to_rows(const LocalGate& gate, std::complex<double>* rows, size_t dim, size_t first,
                              size_t last) noexcept {
    const size_t k = gate.positions.size();
    const size_t side = size_t{1} << k;
    const size_t width = last - first;
    if (width == 0) return;
    const std::complex<double>* g = gate.matrix.data(); // column-major: (r, c) at c * side + r
    // Most gates of a block are one-qubit gates and diagonal ones (CZ, phases):
    // those mix pairs of rows or scale single rows, in place, with the
    // general path's products (its additions of zero products are exact).
    if (is_diagonal(g, side)) {
        for (size_t row = 0; row < dim; ++row) {
            size_t j = 0;
            for (size_t b = 0; b < k; ++b) j |= ((row >> gate.positions[b]) & 1U) << b;
            const std::complex<double> d = g[j * side + j];
            if (d == std::complex<double>(1.0)) continue;
            scale_row(reinterpret_cast<double*>(rows + row * dim + first), width, d.real(), d.imag());
        }
        return;
    }
    if (k == 1) {
        const size_t bit = size_t{1} << gate.positions[0];
        const double a0r = g[0].real(), a0i = g[0].imag(), a1r = g[2].real(), a1i = g[2].imag(); // row 0
        const double b0r = g[1].real(), b0i = g[1].imag(), b1r = g[3].real(), b1i = g[3].imag(); // row 1
        for (size_t base = 0; base < dim; ++base) {
            if (base & bit) continue;
            double* __restrict x = reinterpret_cast<double*>(rows + base * dim + first);
            double* __restrict y = reinterpret_cast<double*>(rows + (base | bit) * dim + first);
            for (size_t col = 0; col < width; ++col) {
                const double xr = x[2 * col], xi = x[2 * col + 1], yr = y[2 * col], yi = y[2 * col + 1];
                x[2 * col] = (a0r * xr - a0i * xi) + (a1r * yr - a1i * yi);
                x[2 * col + 1] = (a0r * xi + a0i * xr) + (a1r * yi + a1i * yr);
                y[2 * col] = (b0r * xr - b0i * xi) + (b1r * yr - b1i * yi);
                y[2 * col + 1] = (b0r * xi + b0i * xr) + (b1r * yi + b1i * yr);
            }
        }
        return;
    }
    size_t mask = 0;
    for (size_t p : gate.positions) mask |= size_t{1} << p;
    // Scratch on the stack for the small gates and blocks of block collection.
    size_t offset_small[64];
    double in_small[512];
    std::vector<size_t> offset_big;
    std::vector<double> in_big;
    size_t* offset = offset_small;
    double* in = in_small;
    if (side > 64) {
        offset_big.resize(side);
        offset = offset_big.data();
    }
    if (2 * side * width > 512) {
        in_big.resize(2 * side * width);
        in = in_big.data();
    }
    gate_offsets(gate, side, offset);
    // The rows one group mixes, read once; the products are written out in
    // real arithmetic (the complex product's own formula) so that the loop
    // along a row vectorises.
    const std::complex<double>* m = g;
    for (size_t base = 0; base < dim; ++base) {
        if (base & mask) continue;
        for (size_t j = 0; j < side; ++j) {
            const double* row = reinterpret_cast<const double*>(rows + (base | offset[j]) * dim + first);
            std::copy_n(row, 2 * width, in + 2 * j * width);
        }
        for (size_t r = 0; r < side; ++r) {
            double* out = reinterpret_cast<double*>(rows + (base | offset[r]) * dim + first);
            std::fill_n(out, 2 * width, 0.0);
            for (size_t c = 0; c < side; ++c) {
                const double gr = m[c * side + r].real(), gi = m[c * side + r].imag();
                const double* x = in + 2 * c * width;
                for (size_t col = 0; col < width; ++col) {
                    const double xr = x[2 * col], xi = x[2 * col + 1];
                    out[2 * col] += gr * xr - gi * xi;
                    out[2 * col + 1] += gr * xi + gi * xr;
                }
            }
        }
    }
}

Eigen::MatrixXcd accumulate_unitary(const std::vector<LocalGate>& gates, size_t m) {
    const size_t dim = size_t{1} << m;
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim));
    // Column-major: each column is a contiguous state; applying a gate to
    // every column multiplies the product from the left.
    for (const LocalGate& g : gates) apply_local_gate_to_columns(g, u.data(), dim, dim);
    return u;
}

bool is_unitary(const Eigen::MatrixXcd& u, double tolerance) {
    if (u.rows() != u.cols()) return false;
    // Every entry of u^H u against the identity; the product is Hermitian, so
    // its upper triangle tells.
    const Eigen::Index d = u.rows();
    const double most = tolerance * tolerance;
    for (Eigen::Index i = 0; i < d; ++i) {
        const std::complex<double>* a = u.col(i).data();
        for (Eigen::Index j = i; j < d; ++j) {
            const std::complex<double>* b = u.col(j).data();
            double re = 0, im = 0;
            for (Eigen::Index k = 0; k < d; ++k) {
                re += a[k].real() * b[k].real() + a[k].imag() * b[k].imag();
                im += a[k].real() * b[k].imag() - a[k].imag() * b[k].real();
            }
            if (i == j) re -= 1;
            if (!(re * re + im * im <= most)) return false;
        }
    }
    return true;
}

std::vector<double> u4_parameters(const Eigen::MatrixXcd& u) {
    auto arg = [](std::complex<double> z) { return std::atan2(z.imag(), z.real()); };
    const std::complex<double> det = u(0, 0) * u(1, 1) - u(0, 1) * u(1, 0);
    const double arg_det = arg(det);
    std::vector<double> p{arg_det / 2, arg(u(1, 1)) + arg(u(1, 0)) - arg_det,
                          2 * std::atan2(std::abs(u(1, 0)), std::abs(u(0, 0))), arg(u(1, 1)) - arg(u(1, 0))};
    // The half angles fix the matrix only up to a sign; the sign is a global
    // phase that a state would keep, so it is put back into alpha.
    const Eigen::Matrix2cd back = GateUnitaryMatrix::U4(p[0], p[1], p[2], p[3]);
    if ((back - u).cwiseAbs().maxCoeff() > (back + u).cwiseAbs().maxCoeff()) p[0] += 3.14159265358979323846;
    return p;
}

QGate block_gate(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& u) {
    if (qubits.size() == 1 && is_unitary(u, 1e-10)) return implement(GateType::U4, {qubits[0]}, {}, u4_parameters(u));
    return QGate(u, qubits);  // projector blocks are not unitary
}

} // namespace detail
} // namespace Vantrel3
