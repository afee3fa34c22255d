#include "Core/QuantumMachine/CostFusion.h"

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/Utilities/ForkSafety.h"
#include "Core/Utilities/Stop.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

constexpr const char* kKernelNames[18] = {
    "NoKernel", "Identity",        "PauliX",          "PauliY",   "PauliZ",      "Hadamard",
    "PhaseS",   "Phase",           "Diagonal",        "CNOT",     "CZ",          "Swap",
    "ControlledPhase", "ControlledBlock", "Exchange", "MiddleBlock", "Dense", "DiagonalBlock"};

// Measured by bench_fusion_costs (24 qubits, double, one thread on a busy
// machine, dense kernels in register tiles); the lines it prints replace these.
constexpr const char* kDefaultTable = R"(kernel.Identity 0
kernel.PauliX 0.756
kernel.PauliY 0.935
kernel.PauliZ 0.58
kernel.Hadamard 0.997
kernel.PhaseS 0.692
kernel.Phase 0.773
kernel.Diagonal 0.847
kernel.CNOT 0.571
kernel.CZ 0.588
kernel.Swap 0.583
kernel.ControlledPhase 0.688
kernel.ControlledBlock 1.08
kernel.Exchange 0.772
kernel.MiddleBlock 0.922
dense.1 1.26
dense.2 0.712
dense.3 0.926
dense.4 1.65
dense.5 3.22
dense.6 30
diagonal.2 1.07
diagonal.3 1.04
diagonal.4 1.09
diagonal.5 1.1
diagonal.6 1.11
diagonal.7 1.1
diagonal.8 1.01
diagonal.9 1.01
diagonal.10 1.14
max_dense_qubits 5
max_diagonal_qubits 6
resynthesis 1
)";

// The float machine's table, measured the same way on float states against a
// bare float pass (24 qubits, one thread, median of three runs on a busy
// machine). A float pass moves half the bytes of a double one while a dense
// product does the same arithmetic per amplitude at twice the lanes, so from
// three targets the dense kernels are bound by the multiply-adds and cost
// about twice the passes they cost in double: the fuser builds fewer wide
// blocks on the float road. The transpile step stays: on the float road its
// two-qubit blocks still save about a tenth of the passes on random SU(4)
// layers and cost nothing where they change nothing. The dense entries were
// scaled by the before/after ratio of interleaved runs (five rounds) when the
// dense product stopped paying extra for targets among qubits 0 to 2.
constexpr const char* kFloatTable = R"(kernel.Identity 0
kernel.PauliX 0.879
kernel.PauliY 0.981
kernel.PauliZ 0.701
kernel.Hadamard 1.03
kernel.PhaseS 0.779
kernel.Phase 0.929
kernel.Diagonal 0.917
kernel.CNOT 0.727
kernel.CZ 0.912
kernel.Swap 0.674
kernel.ControlledPhase 0.637
kernel.ControlledBlock 1.07
kernel.Exchange 0.851
kernel.MiddleBlock 1.31
dense.1 1.03
dense.2 1.15
dense.3 1.67
dense.4 2.54
dense.5 5.1
dense.6 30
diagonal.2 1.04
diagonal.3 1.05
diagonal.4 1.05
diagonal.5 1.1
diagonal.6 1.07
diagonal.7 1.03
diagonal.8 1.1
diagonal.9 1.14
diagonal.10 1.19
max_dense_qubits 5
max_diagonal_qubits 6
resynthesis 1
)";

detail::ForkSafeMutex costs_lock;

std::mutex& costs_mutex() { return costs_lock; }
FusionCosts& current_costs(FusionPrecision precision) {
    static FusionCosts d = FusionCosts::defaults(FusionPrecision::Double);
    static FusionCosts f = FusionCosts::defaults(FusionPrecision::Float);
    return precision == FusionPrecision::Float ? f : d;
}

FusionCosts read_table(const std::string& text, FusionCosts out) {
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string name, extra;
        double value = 0;
        if (!(words >> name)) continue; // blank line
        if (name[0] == '#') continue;
        auto bad = [&](const std::string& why) {
            return std::runtime_error("fusion cost table, line " + std::to_string(number) + " (\"" + line + "\"): " + why);
        };
        if (!(words >> value) || (words >> extra)) throw bad("expected a name and one number");
        if (!std::isfinite(value) || value < 0) throw bad("the cost is not a finite number of at least 0");
        const size_t dot = name.find('.');
        const std::string group = name.substr(0, dot);
        if (dot == std::string::npos) {
            if (value != std::floor(value)) throw bad("a width is a whole number");
            if (name == "max_dense_qubits") {
                if (value < 1 || value > 6) throw bad("dense blocks span 1 to 6 qubits");
                out.max_dense_qubits = unsigned(value);
            } else if (name == "max_diagonal_qubits") {
                if (value < 1 || value > 10) throw bad("diagonal blocks span 1 to 10 qubits");
                out.max_diagonal_qubits = unsigned(value);
            } else if (name == "resynthesis") {
                if (value > 1) throw bad("resynthesis is 0 or 1");
                out.resynthesis = value == 1;
            } else {
                throw bad("unknown entry");
            }
            continue;
        }
        const std::string key = name.substr(dot + 1);
        if (group == "kernel") {
            const auto* it = std::find_if(std::begin(kKernelNames), std::end(kKernelNames),
                                          [&](const char* k) { return key == k; });
            if (it == std::end(kKernelNames)) throw bad("unknown kernel");
            out.kernel[size_t(it - std::begin(kKernelNames))] = value;
            continue;
        }
        size_t k = 0;
        try {
            size_t used = 0;
            k = std::stoul(key, &used);
            if (used != key.size()) throw std::invalid_argument(key);
        } catch (const std::exception&) {
            throw bad("unknown entry");
        }
        if (group == "dense" && k >= 1 && k < out.dense.size()) out.dense[k] = value;
        else if (group == "diagonal" && k >= 2 && k < out.diagonal.size()) out.diagonal[k] = value;
        else throw bad("unknown entry");
    }
    return out;
}

// ---- small matrices over a block's qubits: index bit j belongs to the j-th
// qubit of the block (ascending).

size_t sub_index(size_t i, const unsigned* pos, unsigned k) {
    size_t s = 0;
    for (unsigned j = 0; j < k; ++j) s |= ((i >> pos[j]) & 1u) << j;
    return s;
}

// A gate as the fuser sees it.
struct Item {
    std::vector<size_t> targets;  // ascending
    std::vector<size_t> controls; // ascending
    std::vector<size_t> qubits;   // both, ascending
    std::vector<cd> matrix;       // over the sorted targets, dagger applied
    bool diagonal = false;
    double cost = 0;
    PreparedGate<double> prepared; // what the back end runs when the gate stays as it is
};

bool kernel_is_diagonal(GateKernel k) {
    switch (k) {
    case GateKernel::Identity: case GateKernel::PauliZ: case GateKernel::PhaseS: case GateKernel::Phase:
    case GateKernel::Diagonal: case GateKernel::CZ: case GateKernel::ControlledPhase: case GateKernel::DiagonalBlock:
        return true;
    default:
        return false;
    }
}

double block_cost(const FusionCosts& costs, bool diagonal, size_t width) {
    if (diagonal && width >= 2) return width < costs.diagonal.size() ? costs.diagonal[width] : 1e30;
    return width < costs.dense.size() ? costs.dense[width] : 1e30;
}

Item make_item(const QGate& gate, size_t held, const FusionCosts& costs) {
    Item it;
    std::vector<size_t> controls(gate.m_control_qubits.begin(), gate.m_control_qubits.end());
    std::sort(controls.begin(), controls.end());
    controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
    PreparedGate<double>& p = it.prepared;
    prepare_gate(gate, gate.is_dagger(), controls, held, p);
    it.targets.assign(p.qubits.begin(), p.qubits.begin() + p.k);
    it.controls = controls;
    it.qubits = it.targets;
    it.qubits.insert(it.qubits.end(), controls.begin(), controls.end());
    std::sort(it.qubits.begin(), it.qubits.end());
    it.matrix = dense_matrix(p);
    it.diagonal = kernel_is_diagonal(p.kernel);
    if (!it.diagonal) {
        const size_t d = size_t(1) << p.k;
        it.diagonal = true;
        for (size_t r = 0; r < d && it.diagonal; ++r)
            for (size_t c = 0; c < d; ++c)
                if (r != c && it.matrix[r * d + c] != cd(0)) {
                    it.diagonal = false;
                    break;
                }
    }
    if (p.kernel == GateKernel::Dense) it.cost = block_cost(costs, false, p.k);
    else if (p.kernel == GateKernel::DiagonalBlock) it.cost = block_cost(costs, true, p.k);
    else it.cost = costs.kernel[size_t(p.kernel)];
    return it;
}

// What the fuser leaves in the program: an operation of its input as it was
// (index into the operations), or a fused block (index into the blocks).
struct Emit {
    bool fused = false;
    size_t index = 0;
};

// A block the fuser emits fused. Its matrix is the product of its gates,
// multiplied out only for the blocks of the chosen plan (multiply_out): the
// walks build many blocks that no plan keeps, and a block's price depends on
// its qubits and kind alone.
struct FusedBlock {
    std::vector<size_t> qubits; // ascending
    bool diagonal = true;
    std::vector<size_t> held;   // the operations it holds, in the order they act
    std::vector<cd> m;          // D x D row-major, or D entries when diagonal
};

// An open block: the gates it holds and what emitting them costs, fused or not.
struct Block {
    std::vector<size_t> qubits; // ascending
    bool diagonal = true;
    std::vector<size_t> held;   // the operations it holds, in the order they act
    std::vector<cd> m;          // multiply_out's product only: empty while the fuser walks
    std::vector<Emit> parts;    // what is emitted when fusing does not pay
    double parts_cost = 0;
    size_t gates = 0;
    size_t opened = 0;          // for a stable emission order at the end
};

double fused_cost(const FusionCosts& costs, const Block& b) { return block_cost(costs, b.diagonal, b.qubits.size()); }

double effective_cost(const FusionCosts& costs, const Block& b) {
    return b.gates <= 1 ? b.parts_cost : std::min(fused_cost(costs, b), b.parts_cost);
}

std::vector<unsigned> positions(const std::vector<size_t>& of, const std::vector<size_t>& in) {
    std::vector<unsigned> pos;
    for (size_t q : of) pos.push_back(unsigned(std::lower_bound(in.begin(), in.end(), q) - in.begin()));
    return pos;
}

size_t mask_of(const std::vector<unsigned>& pos) {
    size_t m = 0;
    for (unsigned p : pos) m |= size_t(1) << p;
    return m;
}

// Multiplies a diagonal d (over the positions pos) into the block from the left.
void apply_diagonal(Block& b, const cd* d, const std::vector<unsigned>& pos, size_t cmask) {
    const size_t D = size_t(1) << b.qubits.size();
    for (size_t r = 0; r < D; ++r) {
        if ((r & cmask) != cmask) continue;
        const cd f = d[sub_index(r, pos.data(), unsigned(pos.size()))];
        if (b.diagonal) b.m[r] *= f;
        else
            for (size_t c = 0; c < D; ++c) b.m[r * D + c] *= f;
    }
}

// Multiplies g (2^k x 2^k over the positions pos, ascending) into the block
// from the left, on the rows where every bit of `cmask` is set. The rows a
// group of g mixes are whole rows of the row-major block: each is read once
// into a scratch buffer and rewritten column by column.
void apply_matrix(Block& b, const cd* g, const std::vector<unsigned>& pos, size_t cmask) {
    const size_t D = size_t(1) << b.qubits.size();
    const size_t d = size_t(1) << pos.size();
    if (d > 64) throw std::runtime_error("fusion: a block gate on more than 6 qubits");
    size_t tmask = 0;
    for (unsigned p : pos) tmask |= size_t(1) << p;
    size_t offset[64];
    for (size_t m = 0; m < d; ++m) {
        size_t o = 0;
        for (size_t j = 0; j < pos.size(); ++j)
            if ((m >> j) & 1u) o |= size_t(1) << pos[j];
        offset[m] = o;
    }
    thread_local std::vector<cd> rows;
    rows.resize(d * D);
    cd* const m = b.m.data();
    for (size_t base = 0; base < D; ++base) {
        if ((base & tmask) || (base & cmask) != cmask) continue;
        for (size_t r = 0; r < d; ++r) std::copy_n(m + (base | offset[r]) * D, D, rows.data() + r * D);
        for (size_t r = 0; r < d; ++r) {
            // Each entry sums its terms in the order of g's columns, from 0;
            // the inner loop runs along the row.
            double* out = reinterpret_cast<double*>(m + (base | offset[r]) * D);
            std::fill_n(out, 2 * D, 0.0);
            for (size_t c = 0; c < d; ++c) {
                const double gr = g[r * d + c].real(), gi = g[r * d + c].imag();
                const double* in = reinterpret_cast<const double*>(rows.data() + c * D);
                for (size_t col = 0; col < D; ++col) {
                    const double xr = in[2 * col], xi = in[2 * col + 1];
                    out[2 * col] += gr * xr - gi * xi;
                    out[2 * col + 1] += gr * xi + gi * xr;
                }
            }
        }
    }
}

// Multiplies a gate into the block (whose qubits hold the gate's).
void absorb(Block& b, const Item& it) {
    const auto tpos = positions(it.targets, b.qubits);
    const size_t cmask = mask_of(positions(it.controls, b.qubits));
    if (it.diagonal) {
        const size_t d = size_t(1) << it.targets.size();
        std::vector<cd> diag(d);
        for (size_t i = 0; i < d; ++i) diag[i] = it.matrix[i * (d + 1)];
        apply_diagonal(b, diag.data(), tpos, cmask);
    } else {
        apply_matrix(b, it.matrix.data(), tpos, cmask);
    }
}

void init_identity(Block& b) {
    const size_t D = size_t(1) << b.qubits.size();
    if (b.diagonal) b.m.assign(D, cd(1));
    else {
        b.m.assign(D * D, cd(0));
        for (size_t i = 0; i < D; ++i) b.m[i * D + i] = 1;
    }
}

// The block's matrix: its gates multiplied in, in order, from the identity.
// Blocks merged into it are on distinct qubits, so their gates commute with
// each other and their order among them does not matter.
void multiply_out(FusedBlock& fb, const std::vector<Item>& items) {
    if (!fb.m.empty()) return;
    Block b;
    b.qubits = fb.qubits;
    b.diagonal = fb.diagonal;
    init_identity(b);
    for (size_t op : fb.held) absorb(b, items[op]);
    fb.m = std::move(b.m);
}

// The block's full D x D matrix (a diagonal block's entries on the diagonal).
std::vector<cd> full_matrix(FusedBlock&& b) {
    if (!b.diagonal) return std::move(b.m);
    const size_t D = size_t(1) << b.qubits.size();
    std::vector<cd> m(D * D, cd(0));
    for (size_t r = 0; r < D; ++r) m[r * D + r] = b.m[r];
    return m;
}

QGate as_oracle(const FusedBlock& b) {
    const Eigen::Index D = Eigen::Index(1) << b.qubits.size();
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(D, D);
    for (Eigen::Index r = 0; r < D; ++r) {
        if (b.diagonal) m(r, r) = b.m[size_t(r)];
        else
            for (Eigen::Index c = 0; c < D; ++c) m(r, c) = b.m[size_t(r * D + c)];
    }
    return QGate(m, b.qubits);
}

// How blocks grow. Strict: a dense merge must pay for itself at once, so
// runs of cheap gates (controlled phases) are never swallowed by a wide dense
// block. Eager: every merge up to `dense_limit` qubits is taken and each block
// is emitted fused or as its parts, whichever is cheaper; wide blocks then
// pay back over the gates that follow (layers of rotations and entanglers).
struct Policy {
    bool eager = false;
    unsigned dense_limit = 4;
};

class Fuser {
public:
    Fuser(const FusionCosts& costs, size_t held, Policy policy, std::vector<FusedBlock>& fused)
        : m_costs(costs), m_held(held), m_policy(policy), m_owner(held, none), m_fused(fused) {}

    // Model cost of what has been emitted so far.
    double total() const { return m_total; }

    // Adds the gate g, operation `op` of the input, seen by the fuser as `it`
    // (make_item; unused for directives).
    void gate(const QGate& g, size_t op, const Item& it, std::vector<Emit>& out) {
        if (is_directive_gate(g.gate_type())) {
            // Barriers keep their place between the blocks on their qubits.
            close_qubits(g.qubits(), out);
            out.push_back({false, op});
            return;
        }
        // Scratch lists kept between gates: the walks visit every gate several times.
        std::vector<size_t>& touched = m_touched;
        touched.clear();
        for (size_t q : it.qubits)
            if (m_owner[q] != none && std::find(touched.begin(), touched.end(), m_owner[q]) == touched.end())
                touched.push_back(m_owner[q]);
        std::vector<size_t>& merged = m_merged;
        merged.assign(it.qubits.begin(), it.qubits.end());
        bool diagonal = it.diagonal;
        double parts = it.cost;
        for (size_t b : touched) {
            merged.insert(merged.end(), m_blocks[b].qubits.begin(), m_blocks[b].qubits.end());
            diagonal = diagonal && m_blocks[b].diagonal;
            parts += effective_cost(m_costs, m_blocks[b]);
        }
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        const size_t width = merged.size();
        const bool fits = width <= (diagonal ? std::max(m_costs.max_diagonal_qubits, m_policy.dense_limit)
                                             : m_policy.dense_limit);
        // A diagonal merge keeps the cheaper of its two emissions, so it may
        // always be tried; a dense one must pay for itself now, unless eager.
        const bool pays = fits && (diagonal || m_policy.eager || block_cost(m_costs, false, width) <= parts + 1e-12);
        if (!touched.empty() && pays) {
            merge(touched, merged, diagonal, it, op);
            return;
        }
        for (size_t b : touched) close(b, out);
        if (it.qubits.size() > std::max(m_policy.dense_limit, m_costs.max_diagonal_qubits)) {
            out.push_back({false, op}); // too wide for any block: runs as it is
            m_total += it.cost;
            return;
        }
        open(it, op);
    }

    void close_qubits(const std::vector<size_t>& qubits, std::vector<Emit>& out) {
        for (size_t q : qubits)
            if (q < m_owner.size() && m_owner[q] != none) close(m_owner[q], out);
    }

    void close_all(std::vector<Emit>& out) {
        std::vector<size_t> open_blocks;
        for (size_t i = 0; i < m_blocks.size(); ++i)
            if (!m_blocks[i].qubits.empty()) open_blocks.push_back(i);
        std::sort(open_blocks.begin(), open_blocks.end(),
                  [&](size_t a, size_t b) { return m_blocks[a].opened < m_blocks[b].opened; });
        for (size_t b : open_blocks) close(b, out);
    }

private:
    static constexpr size_t none = size_t(-1);
    const FusionCosts& m_costs;
    size_t m_held;
    Policy m_policy;
    double m_total = 0;
    std::vector<size_t> m_owner; // qubit -> open block
    std::vector<Block> m_blocks; // slots; an empty qubit list is a free slot
    std::vector<size_t> m_free;
    size_t m_opened = 0;
    std::vector<FusedBlock>& m_fused; // the blocks emitted fused
    std::vector<size_t> m_touched, m_merged;

    size_t new_slot() {
        if (!m_free.empty()) {
            const size_t s = m_free.back();
            m_free.pop_back();
            return s;
        }
        m_blocks.emplace_back();
        return m_blocks.size() - 1;
    }

    void open(const Item& it, size_t op) {
        const size_t s = new_slot();
        Block& b = m_blocks[s];
        b = Block();
        b.qubits = it.qubits;
        b.diagonal = it.diagonal;
        b.held.assign(1, op);
        b.parts = {Emit{false, op}};
        b.parts_cost = it.cost;
        b.gates = 1;
        b.opened = m_opened++;
        for (size_t q : b.qubits) m_owner[q] = s;
    }

    // What a block leaves in the program: its gates as they were, or one
    // fused gate where that is cheaper. The block is released afterwards: its
    // matrix moves into the emitted block.
    void emission(Block& b, std::vector<Emit>& into) {
        if (b.gates > 1 && fused_cost(m_costs, b) < b.parts_cost) {
            m_fused.push_back(FusedBlock{b.qubits, b.diagonal, std::move(b.held), {}});
            into.push_back({true, m_fused.size() - 1});
        } else {
            into.insert(into.end(), b.parts.begin(), b.parts.end());
        }
    }

    void merge(const std::vector<size_t>& touched, const std::vector<size_t>& qubits, bool diagonal, const Item& it,
               size_t op) {
        if (touched.size() == 1 && m_blocks[touched[0]].qubits == qubits && m_blocks[touched[0]].diagonal == diagonal) {
            // The gate lies inside one block of its kind: it joins that block
            // where it stands. The block before it becomes the new block's
            // first part, as a rebuild would make it.
            Block& b = m_blocks[touched[0]];
            if (b.gates > 1 && fused_cost(m_costs, b) < b.parts_cost) {
                m_fused.push_back(FusedBlock{b.qubits, b.diagonal, b.held, {}});
                b.parts.assign(1, Emit{true, m_fused.size() - 1});
                b.parts_cost = fused_cost(m_costs, b);
            }
            b.held.push_back(op);
            b.parts.push_back({false, op});
            b.parts_cost += it.cost;
            b.gates += 1;
            return;
        }
        Block nb;
        nb.qubits = qubits;
        nb.diagonal = diagonal;
        for (size_t s : touched) nb.held.insert(nb.held.end(), m_blocks[s].held.begin(), m_blocks[s].held.end());
        size_t first = m_opened;
        for (size_t s : touched) {
            Block& b = m_blocks[s];
            emission(b, nb.parts);
            nb.parts_cost += effective_cost(m_costs, b);
            nb.gates += b.gates;
            first = std::min(first, b.opened);
            release(s);
        }
        nb.held.push_back(op);
        nb.parts.push_back({false, op});
        nb.parts_cost += it.cost;
        nb.gates += 1;
        nb.opened = first;
        const size_t s = new_slot();
        m_blocks[s] = std::move(nb);
        for (size_t q : m_blocks[s].qubits) m_owner[q] = s;
    }

    void release(size_t s) {
        for (size_t q : m_blocks[s].qubits) m_owner[q] = none;
        m_blocks[s] = Block();
        m_free.push_back(s);
    }

    void close(size_t s, std::vector<Emit>& out) {
        m_total += effective_cost(m_costs, m_blocks[s]);
        emission(m_blocks[s], out);
        release(s);
    }
};

size_t highest_qubit_plus_one(const std::vector<QProgOperation>& ops) {
    size_t n = 0;
    for (const auto& op : ops) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            for (size_t q : g->m_target_qubits) n = std::max(n, q + 1);
            for (size_t q : g->m_control_qubits) n = std::max(n, q + 1);
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            n = std::max(n, m->get_qubit() + 1);
        }
    }
    return n;
}

} // namespace

FusionCosts FusionCosts::defaults(FusionPrecision precision) {
    static const FusionCosts d = read_table(kDefaultTable, FusionCosts());
    // Entries the float table leaves out are the double ones.
    static const FusionCosts f = read_table(kFloatTable, d);
    return precision == FusionPrecision::Float ? f : d;
}

std::string FusionCosts::text() const {
    std::ostringstream out;
    out.precision(3);
    for (size_t i = 1; i < 16; ++i) out << "kernel." << kKernelNames[i] << ' ' << kernel[i] << '\n';
    for (size_t k = 1; k < dense.size(); ++k) out << "dense." << k << ' ' << dense[k] << '\n';
    for (size_t k = 2; k < diagonal.size(); ++k) out << "diagonal." << k << ' ' << diagonal[k] << '\n';
    out << "max_dense_qubits " << max_dense_qubits << '\n';
    out << "max_diagonal_qubits " << max_diagonal_qubits << '\n';
    out << "resynthesis " << (resynthesis ? 1 : 0) << '\n';
    return out.str();
}

FusionCosts FusionCosts::parse(const std::string& text, FusionPrecision precision) {
    return read_table(text, defaults(precision));
}

FusionCosts fusion_costs(FusionPrecision precision) {
    std::lock_guard<std::mutex> lock(costs_mutex());
    return current_costs(precision);
}

void set_fusion_costs(const FusionCosts& costs, FusionPrecision precision) {
    std::lock_guard<std::mutex> lock(costs_mutex());
    current_costs(precision) = costs;
}

namespace {

// The cheapest choice of the fuser for a list of operations.
struct Plan {
    std::vector<Emit> emits;
    std::vector<FusedBlock> blocks;
    double cost = 0;
};

// Runs the fuser over plain operations; false when an operation stops it.
bool fuse_with(const std::vector<QProgOperation>& ops, const std::vector<Item>& items, size_t held,
               const FusionCosts& costs, Policy policy, Plan& out) {
    Fuser fuser(costs, held, policy, out.blocks);
    try {
        for (size_t i = 0; i < ops.size(); ++i) {
            const QProgOperation& op = ops[i];
            if (const auto* g = std::get_if<QGate>(&op)) {
                fuser.gate(*g, i, items[i], out.emits);
            } else if (const auto* m = std::get_if<QMeasure>(&op)) {
                fuser.close_qubits({m->get_qubit()}, out.emits);
                out.emits.push_back({false, i});
            } else {
                return false; // Kraus nodes and control flow are walked as written
            }
        }
    } catch (const std::exception&) {
        // A gate without a kernel, or with qubits the state cannot hold: the
        // run reports it from the program as written.
        return false;
    }
    fuser.close_all(out.emits);
    out.cost = fuser.total();
    return true;
}

// The cheapest, by the table, of the strict fuser and the eager one at each
// width: one greedy walk cannot see which growth pays back later, and the
// walks are cheap beside a single pass over a large state. Every gate is
// prepared and priced once, into `items`, for all the walks.
bool fuse_into(const std::vector<QProgOperation>& ops, size_t held, const FusionCosts& costs,
               std::vector<Item>& items, Plan& best) {
    items.assign(ops.size(), Item());
    try {
        for (size_t i = 0; i < ops.size(); ++i)
            if (const auto* g = std::get_if<QGate>(&ops[i]); g && !is_directive_gate(g->gate_type()))
                items[i] = make_item(*g, held, costs);
    } catch (const std::exception&) {
        // A gate without a kernel, or with qubits the state cannot hold: the
        // run reports it from the program as written.
        return false;
    }
    std::vector<Policy> policies = {{false, costs.max_dense_qubits}};
    for (unsigned w = 2; w <= costs.max_dense_qubits; ++w) policies.push_back({true, w});
    bool found = false;
    for (const Policy& policy : policies) {
        check_stop();  // between walks
        Plan candidate;
        if (!fuse_with(ops, items, held, costs, policy, candidate)) return false;
        if (!found || candidate.cost < best.cost - 1e-9) {
            best = std::move(candidate);
            found = true;
        }
    }
    return found;
}

// The plan read as operations: blocks as ORACLE gates.
std::vector<QProgOperation> plan_operations(const std::vector<QProgOperation>& ops, const std::vector<Item>& items,
                                            Plan& plan) {
    std::vector<QProgOperation> out;
    out.reserve(plan.emits.size());
    for (const Emit& e : plan.emits) {
        if (e.fused) {
            multiply_out(plan.blocks[e.index], items);
            out.emplace_back(as_oracle(plan.blocks[e.index]));
        }
        else out.push_back(ops[e.index]);
    }
    return out;
}

// The plan as the steps a run applies. Gates left as they were are the ones
// the fuser prepared; each block is prepared once from its matrix.
FusedProgram<double> plan_steps(const std::vector<QProgOperation>& ops, std::vector<Item>& items, Plan&& plan) {
    FusedProgram<double> out;
    out.steps.reserve(plan.emits.size());
    out.gates.reserve(plan.emits.size());
    static const std::vector<size_t> no_controls;
    for (const Emit& e : plan.emits) {
        check_stop();
        if (e.fused) {
            FusedBlock& b = plan.blocks[e.index];
            multiply_out(b, items);
            const std::vector<size_t> qubits = b.qubits;
            const std::vector<cd> m = full_matrix(std::move(b));
            PreparedGate<double>& g = out.gates.emplace_back();
            prepare_dense(qubits, m.data(), false, no_controls, g);
            // A diagonal block runs in one pass over the state.
            const size_t d = size_t(1) << g.k;
            bool diagonal = g.k >= 2;
            for (size_t r = 0; r < d && diagonal; ++r)
                for (size_t c = 0; c < d; ++c)
                    if (r != c && g.matrix()[r * d + c] != cd(0)) {
                        diagonal = false;
                        break;
                    }
            if (diagonal) g.kernel = GateKernel::DiagonalBlock;
            out.steps.push_back({true, uint32_t(out.gates.size() - 1)});
            continue;
        }
        const QProgOperation& op = ops[e.index];
        const auto* g = std::get_if<QGate>(&op);
        if (g && !is_directive_gate(g->gate_type())) {
            out.gates.push_back(std::move(items[e.index].prepared));
            out.steps.push_back({true, uint32_t(out.gates.size() - 1)});
        } else {
            out.nodes.push_back(op);
            out.steps.push_back({false, uint32_t(out.nodes.size() - 1)});
        }
    }
    return out;
}

bool plan_program(const QProg& prog, const FusionCosts& costs, std::vector<QProgOperation>& ops,
                  std::vector<Item>& items, Plan& plan) {
    if (prog.kind != PLAIN || prog.control_flow) return false;
    ops = prog.operations();
    return fuse_into(ops, highest_qubit_plus_one(ops), costs, items, plan);
}

// The same for a program given up: where its operations are already flat
// (no circuit or plain program inside), they are taken over, not copied.
bool plan_program(QProg&& prog, const FusionCosts& costs, std::vector<QProgOperation>& ops,
                  std::vector<Item>& items, Plan& plan) {
    if (prog.kind != PLAIN || prog.control_flow) return false;
    const bool flat = std::none_of(prog.ops.begin(), prog.ops.end(), [](const QProgOperation& op) {
        if (std::holds_alternative<QCircuit>(op)) return true;
        const auto* p = std::get_if<QProg>(&op);
        return p != nullptr && p->kind == PLAIN;
    });
    if (!flat) return plan_program(static_cast<const QProg&>(prog), costs, ops, items, plan);
    ops = std::move(prog.ops);
    return fuse_into(ops, highest_qubit_plus_one(ops), costs, items, plan);
}
} // namespace

std::vector<QGate> fuse_gates_by_cost(const std::vector<QGate>& gates, size_t qubits, const FusionCosts& costs) {
    std::vector<QProgOperation> ops(gates.begin(), gates.end());
    std::vector<Item> items;
    Plan plan;
    if (!fuse_into(ops, std::max(qubits, highest_qubit_plus_one(ops)), costs, items, plan)) return gates;
    std::vector<QGate> result;
    result.reserve(plan.emits.size());
    for (auto& op : plan_operations(ops, items, plan)) result.push_back(std::move(std::get<QGate>(op)));
    return result;
}

struct FusionChoice::Held {
    std::vector<QProgOperation> ops;
    std::vector<Item> items;
    Plan plan;
};

FusionChoice::FusionChoice() = default;
FusionChoice::FusionChoice(FusionChoice&&) noexcept = default;
FusionChoice& FusionChoice::operator=(FusionChoice&&) noexcept = default;
FusionChoice::~FusionChoice() = default;

bool FusionChoice::taken() const { return m_held != nullptr; }

double FusionChoice::cost() const { return m_held ? m_held->plan.cost : std::numeric_limits<double>::infinity(); }

FusedProgram<double> FusionChoice::steps() {
    if (!m_held) throw std::logic_error("fusion: no steps for a program the fuser did not take");
    const std::unique_ptr<Held> p = std::move(m_held);
    return plan_steps(p->ops, p->items, std::move(p->plan));
}

QProg FusionChoice::program() {
    if (!m_held) throw std::logic_error("fusion: no program for a program the fuser did not take");
    const std::unique_ptr<Held> p = std::move(m_held);
    QProg fused;
    for (auto& op : plan_operations(p->ops, p->items, p->plan)) fused << std::move(op);
    return fused;
}

FusionChoice plan_operations_by_cost(const QProg& prog, const FusionCosts& costs) {
    auto p = std::make_unique<FusionChoice::Held>();
    FusionChoice choice;
    if (plan_program(prog, costs, p->ops, p->items, p->plan)) choice.m_held = std::move(p);
    return choice;
}

FusionChoice plan_operations_by_cost(QProg&& prog, const FusionCosts& costs) {
    auto p = std::make_unique<FusionChoice::Held>();
    FusionChoice choice;
    if (plan_program(std::move(prog), costs, p->ops, p->items, p->plan)) choice.m_held = std::move(p);
    return choice;
}

bool fuse_operations_by_cost(const QProg& prog, const FusionCosts& costs, FusedProgram<double>& out,
                             double* model_cost) {
    FusionChoice choice = plan_operations_by_cost(prog, costs);
    if (model_cost) *model_cost = choice.cost();
    if (!choice.taken()) return false;
    out = choice.steps();
    return true;
}

QProg fuse_operations_by_cost(const QProg& prog, const FusionCosts& costs, double* model_cost) {
    FusionChoice choice = plan_operations_by_cost(prog, costs);
    if (model_cost) *model_cost = choice.cost();
    return choice.taken() ? choice.program() : prog;
}

} // namespace Vantrel3
