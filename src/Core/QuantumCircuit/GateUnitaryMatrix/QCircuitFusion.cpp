/*
 * Shrinks a program by multiplying neighbouring gates into single matrix gates. A PLAIN program is
 * flattened into a copy, nested control-flow bodies are fused on their own, fusion_gate absorbs
 * gates into one- and two-qubit anchors, and aggreate cuts the remaining runs of fusable gates
 * into blocks of low total cost. Both passes build their gates with generate_operation1 and leave
 * GATE_NOP in vacated slots, so positions stay fixed until fuse_plain drops the placeholders.
 * Measurements, Kraus nodes and control flow never join a block and split the runs handed to
 * aggreate.
 */
#include "Core/QuantumCircuit/GateUnitaryMatrix/QCircuitFusion.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

namespace {

// How an operation meets a run scan.
enum class Role {
    Skip,       // GATE_NOP placeholders and gates without qubits: passed over
    Fusable,    // a gate with a matrix
    CutQubits,  // measurements, Kraus nodes, gates without a matrix: cut their qubits
    CutAll,     // QIF/QWHILE programs: cut every qubit
};

// The placeholder test comes first, so a GATE_NOP is passed over whatever else it carries. An
// operation that is neither a gate, a measurement nor a Kraus node ends as CutAll, which covers a
// nested circuit too.
Role role_of(const QProgOperation& op) {
    if (const auto* g = std::get_if<QGate>(&op)) {
        const int k = static_cast<int>(g->gate_type());
        if (k == GateType::GATE_NOP || g->qubits_num() == 0) return Role::Skip;
        if (is_directive_gate(g->gate_type())) return Role::CutQubits;
        return Role::Fusable;
    }
    if (std::holds_alternative<QMeasure>(op) || std::holds_alternative<Karus>(op)) return Role::CutQubits;
    return Role::CutAll;
}

// Needed for CutQubits operations only: the empty list for circuits and programs is never
// consulted, because CutAll stops a scan first.
std::vector<size_t> op_qubits(const QProgOperation& op) {
    if (const auto* g = std::get_if<QGate>(&op)) return g->qubits();
    if (const auto* m = std::get_if<QMeasure>(&op)) return m->qubits();
    if (const auto* k = std::get_if<Karus>(&op)) return k->qubits();
    return {};
}

QGate nop_gate() {
    QGate g;
    g.m_gate_type = GateType::GATE_NOP;
    return g;
}

} // namespace

// A negative entry means that no cost is stored, so block_cost uses its built-in figures until an
// entry is positive.
OCircuitFusion::OCircuitFusion() { cost_cache.fill(-1.0); }

// Returns true when the gate cannot join the block. A gate reaching outside the set takes all its
// qubits out of it: with set {0,1} and a gate on {1,2} the set shrinks to {0}, since a gate
// further on that acts on qubit 1 could not be moved past this one. A controlled gate returns true
// with the set untouched, so the caller has to deal with it.
bool OCircuitFusion::exclude_escaped_qubits(std::vector<size_t>& set, const QGate& gate) const {
    if (!gate.m_control_qubits.empty()) return true;
    const std::vector<size_t> qs = gate.qubits();
    if (qs.empty()) return false;
    bool inside = true;
    for (size_t q : qs) inside = inside && std::find(set.begin(), set.end(), q) != set.end();
    if (inside) return false;
    for (size_t q : qs) set.erase(std::remove(set.begin(), set.end(), q), set.end());
    return true;
}

void OCircuitFusion::add_optimize_qubits(std::vector<size_t>& list, const QGate& gate) const {
    for (size_t q : gate.qubits())
        if (std::find(list.begin(), list.end(), q) == list.end()) list.push_back(q);
}

// Prices a block by its qubit count alone, however many gates it holds. Without a stored cost,
// five qubits cost base cubed.
double OCircuitFusion::block_cost(size_t n) const {
    if (n >= 1 && n <= cost_cache.size() && cost_cache[n - 1] > 0) return cost_cache[n - 1];
    switch (n) {
    case 0:
    case 1:
    case 2: return 1.0;
    case 3: return 1.1;
    case 4: return 3.0;
    default: return std::pow(base, static_cast<double>(n) - 2);
    }
}

// Both ends are inclusive, so from == to prices a single gate and an empty range throws.
double OCircuitFusion::distance_cost(const std::vector<QGate>& gates, int from, int to) const {
    if (from < 0 || to >= static_cast<int>(gates.size()) || from > to)
        VANTREL3_THROW("block " << from << ".." << to << " outside a list of " << gates.size() << " gates");
    std::vector<size_t> qs;
    for (int i = from; i <= to; ++i) add_optimize_qubits(qs, gates[static_cast<size_t>(i)]);
    return block_cost(qs.size());
}

// Expects the gates in program order, since accumulate_unitary lets the first act first.
QGate OCircuitFusion::generate_operation1(const std::vector<QGate>& block) const {
    std::vector<size_t> qubits;
    for (const QGate& g : block)
        for (size_t q : g.qubits()) qubits.push_back(q);
    // The ascending order fixes the bit order of the matrix: gates on {7,2} and {7} give [2,7], so
    // qubit 2 is bit 0 and qubit 7 is bit 1.
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    // The matrix has 2^n rows, so ten qubits already mean 1024 x 1024 entries, or 16 MiB of
    // complex doubles.
    if (qubits.empty() || qubits.size() > 10) VANTREL3_THROW("cannot fuse a block of " << qubits.size() << " qubits");
    std::vector<detail::LocalGate> local;
    local.reserve(block.size());
    for (const QGate& g : block) local.push_back(detail::make_local_gate(g, qubits));
    return detail::block_gate(qubits, detail::accumulate_unitary(local, qubits.size()));
}

// The product is computed from copies before any slot changes, so a throw there leaves the list
// intact. aggreate passes a key that lies inside the block, so the fused gate must be stored after
// the placeholders are set.
void OCircuitFusion::append_fusion_gate(std::vector<QGate>& gates, int key, const std::vector<size_t>& block) const {
    std::vector<QGate> copies;
    copies.reserve(block.size());
    for (size_t p : block) copies.push_back(gates.at(p));
    QGate fused = generate_operation1(copies);
    for (size_t p : block) gates[p].m_gate_type = GateType::GATE_NOP;
    gates.at(static_cast<size_t>(key)) = std::move(fused);
}

// Dynamic programming over the list: cost[i] is the lowest cost found for gates 0..i and choice[i]
// the start of the last block in that solution. A block 2..4 over three qubits is worth 1.1 +
// cost[1], for example. choice[i] == i leaves gate i alone at the price of base. Returns true when
// at least one block was fused.
bool OCircuitFusion::aggreate(std::vector<QGate>& gates) const {
    const int n = static_cast<int>(gates.size());
    if (n <= 1) return false;
    std::vector<double> cost(static_cast<size_t>(n));
    std::vector<int> choice(static_cast<size_t>(n));
    cost[0] = base;
    choice[0] = 0;
    constexpr size_t kWidest = 5;
    for (int i = 1; i < n; ++i) {
        cost[static_cast<size_t>(i)] = cost[static_cast<size_t>(i) - 1] + base;
        choice[static_cast<size_t>(i)] = i;
        // Start positions visited downwards while the block stays within five
        // qubits; on equal value the earlier start wins, and any block wins
        // against leaving the gate alone.
        std::vector<size_t> set;
        add_optimize_qubits(set, gates[static_cast<size_t>(i)]);
        if (set.size() > kWidest) continue;
        for (int s = i - 1; s >= 0; --s) {
            add_optimize_qubits(set, gates[static_cast<size_t>(s)]);
            // An earlier start can only add qubits, so no start below this one would fit either.
            if (set.size() > kWidest) break;
            const double value = block_cost(set.size()) + (s > 0 ? cost[static_cast<size_t>(s) - 1] : 0.0);
            if (value <= cost[static_cast<size_t>(i)]) {
                cost[static_cast<size_t>(i)] = value;
                choice[static_cast<size_t>(i)] = s;
            }
        }
    }
    bool any = false;
    // Follows the choices back from the end. The next block ends just before the current one
    // starts, so blocks never overlap.
    for (int i = n - 1; i >= 0;) {
        const int s = choice[static_cast<size_t>(i)];
        if (s < i) {
            std::vector<size_t> block;
            for (int p = s; p <= i; ++p) block.push_back(static_cast<size_t>(p));
            append_fusion_gate(gates, i, block);
            any = true;
        }
        i = s - 1;
    }
    return any;
}

// Tries anchors from last to first, taking uncontrolled gates on exactly k qubits. Both scans
// absorb only gates that lie within what is left of the anchor's qubits, so a fused gate never
// spreads beyond those k qubits.
void OCircuitFusion::fusion_gate(std::vector<QProgOperation>& ops, size_t k) const {
    for (long i = static_cast<long>(ops.size()) - 1; i >= 0; --i) {
        const auto* anchor = std::get_if<QGate>(&ops[static_cast<size_t>(i)]);
        if (!anchor || role_of(ops[static_cast<size_t>(i)]) != Role::Fusable || !anchor->m_control_qubits.empty() ||
            anchor->qubits().size() != k)
            continue;
        const std::vector<size_t> anchor_qubits = anchor->qubits();
        std::vector<long> items{i};

        // One scan step: true to go on, false to stop; absorbed positions are appended.
        auto visit = [&](long j, std::vector<size_t>& set) {
            const QProgOperation& op = ops[static_cast<size_t>(j)];
            switch (role_of(op)) {
            case Role::Skip: return true;
            case Role::CutAll: return false;
            case Role::CutQubits:
                // With anchor qubits {0,1}, a measurement of qubit 1 still lets gates on qubit 0
                // be absorbed from beyond it.
                for (size_t q : op_qubits(op)) set.erase(std::remove(set.begin(), set.end(), q), set.end());
                return !set.empty();
            case Role::Fusable: break;
            }
            const QGate& g = std::get<QGate>(op);
            // exclude_escaped_qubits would leave the set unchanged here, so the scan has to end or
            // gates could be moved across the controlled one.
            if (!g.m_control_qubits.empty()) return false;
            if (!exclude_escaped_qubits(set, g)) {
                items.push_back(j);
                return true;
            }
            return !set.empty();
        };

        std::vector<size_t> set = anchor_qubits;
        for (long j = i + 1; j < static_cast<long>(ops.size()); ++j)
            if (!visit(j, set)) break;
        std::reverse(items.begin(), items.end());
        // Qubits blocked after the anchor say nothing about the gates before it, so the backward
        // scan starts with the full set.
        set = anchor_qubits;
        for (long j = i - 1; j >= 0; --j)
            if (!visit(j, set)) break;
        if (items.size() <= 1) continue;

        // Program order; every absorbed gate commutes with what lies between
        // it and the anchor, so the fused gate takes the anchor's place.
        std::sort(items.begin(), items.end());
        std::vector<QGate> block;
        block.reserve(items.size());
        for (long p : items) block.push_back(std::get<QGate>(ops[static_cast<size_t>(p)]));
        QGate fused = generate_operation1(block);
        // Slots are overwritten rather than erased, which keeps i and the positions still to be
        // visited valid. The anchor is among the items, so the fused gate goes in afterwards.
        for (long p : items) ops[static_cast<size_t>(p)] = nop_gate();
        ops[static_cast<size_t>(i)] = std::move(fused);
    }
}

// Nested bodies go through fusion, so they get the anchor passes even when merge_runs is false.
void OCircuitFusion::fuse_plain(QProg& work, bool merge_runs) {
    const size_t qubit_count = work.qubits_num();
    std::vector<QProgOperation> ops = std::move(work.ops);
    work.ops.clear();
    // Control flow keeps its place; its bodies are fused on their own.
    for (auto& op : ops)
        if (auto* p = std::get_if<QProg>(&op)) fusion(*p);

    // From 18 qubits on, only block fusion runs. The one-qubit pass goes first, so the two-qubit
    // pass meets chains of single-qubit gates already merged.
    if (merge_runs && qubit_count <= 17) {
        fusion_gate(ops, 1);
        fusion_gate(ops, 2);
    }

    // Block fusion over each maximal run of fusable gates.
    std::vector<QProgOperation> out;
    out.reserve(ops.size());
    std::vector<QGate> run;
    auto flush = [&] {
        aggreate(run);
        for (QGate& g : run)
            if (g.gate_type() != GateType::GATE_NOP) out.emplace_back(std::in_place_type<QGate>, std::move(g));
        run.clear();
    };
    for (auto& op : ops) {
        switch (role_of(op)) {
        case Role::Skip: break;
        case Role::Fusable: run.push_back(std::move(std::get<QGate>(op))); break;
        default:
            // The pending run must be written before the operation that ended it, or its gates
            // would move to the other side of it.
            flush();
            out.push_back(std::move(op));
        }
    }
    flush();
    work.ops = std::move(out);
    work.mark_caches_stale(true);
}

void OCircuitFusion::fusion(QProg& prog) {
    if (prog.ops.empty()) return;
    QProg work = prog.flatten();
    if (work.kind == PLAIN) {
        fuse_plain(work, true);
    } else {
        // Bodies are fused in place and none is added or removed, so each keeps its index and with
        // it its branch condition.
        for (auto& op : work.ops)
            if (auto* p = std::get_if<QProg>(&op)) fusion(*p);
        work.mark_caches_stale(true);
    }
    // Assigned only once the work is complete, so a throw during fusion never reaches this
    // assignment.
    prog = std::move(work);
}

// Skips the anchor passes at the top level; a program of another kind is only replaced by its
// flattened form.
void OCircuitFusion::multi_bit_gate_fusion(QProg& prog) {
    if (prog.ops.empty()) return;
    QProg work = prog.flatten();
    if (work.kind == PLAIN) fuse_plain(work, false);
    prog = std::move(work);
}

void OCircuitFusion::fusion(QCircuit& circuit) {
    QProg prog(circuit);
    fusion(prog);
    circuit = prog.to_circuit();
}

void QProg::fusion() {
    OCircuitFusion optimiser;
    optimiser.fusion(*this);
}

void QCircuit::fusion() {
    OCircuitFusion optimiser;
    optimiser.fusion(*this);
}

} // namespace Vantrel3
