// The driver's last step: merging runs of one-qubit gates while translating
// the gate list, with three ways out: plain basis gates, RPHI gates with
// virtual-Z phases, and the two programs behind chip-instruction JSON.
//
// The chunk workers only produce plain gate lists; everything that needs the
// program order across chunks (the phase table, the programs) happens in one
// join on the calling thread, so serial and parallel runs give the same
// output.
#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "Core/QuantumMachine/QVMRun.h"
#include "Core/Utilities/BoundedTasks.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/GateChecks.h"
#include "Transpiler/TranslationRules.h"
#include "Transpiler/UnitaryConversions.h"
#include "Transpiler/VirtualZ.h"
#include "TranslationSupport.h"

namespace Vantrel3 {

namespace {

// Plain writes basis gates directly. VirtualZ leaves one-qubit gates as U4 and Json leaves them as
// U3, for the join to split into chip gates.
enum class Emit { Plain, VirtualZ, Json };

// Utils::matrix_distance_squared(M, I) for a 2x2 product, without building
// dynamic matrices: |1 - |tr M| / 2|.
double distance_from_identity(const Eigen::Matrix2cd& m) { return std::abs(1.0 - std::abs(m(0, 0) + m(1, 1)) / 2.0); }

// The 2x2 matrix of a one-qubit gate, dagger applied: the table's builder
// for the uncontrolled one-qubit unitary kinds (runs are merged gate by gate,
// so this is the hot path), QGate::matrix(true) for the rest.
Eigen::Matrix2cd one_qubit_matrix(const QGate& g) {
    const auto& p = g.m_parameters;
    if (g.m_control_qubits.empty() && g.m_target_qubits.size() == 1) {
        // The table route needs a one-target row and enough parameters on the gate; a negative
        // parameter count in the row sets no minimum. A gate that fails a test takes the general
        // route below.
        const GateKindInfo* row = find_gate_info(g.gate_type());
        if (row != nullptr && row->targets == 1 && row->has(kMatrixByKind | kUnitary) &&
            p.size() >= static_cast<size_t>(std::max<int>(row->parameters, 0))) {
            std::complex<double> e[4];
            row->matrix(p.data(), e);
            Eigen::Matrix2cd m;
            // Eigen's comma form fills row by row, so e holds the matrix in row order.
            m << e[0], e[1], e[2], e[3];
            return g.is_dagger() ? Eigen::Matrix2cd(m.adjoint()) : m;
        }
    }
    return Eigen::Matrix2cd(g.matrix(true));
}

// Directives take no part in merging. run tests for them before one_qubit, because a directive on
// one qubit would pass both tests.
bool special(const QGate& g) { return is_directive_gate(g.gate_type()); }
bool one_qubit(const QGate& g) { return g.qubits_num() == 1; }

// One more than the highest index in use, and at least max_qubit + 1, so per-qubit tables can be
// indexed directly by qubit number.
size_t qubit_table_size(const std::vector<QGate>& gates, size_t max_qubit) {
    size_t m = max_qubit;
    for (const auto& g : gates) {
        for (size_t q : g.m_target_qubits) m = std::max(m, q);
        for (size_t q : g.m_control_qubits) m = std::max(m, q);
    }
    return m + 1;
}

// Holds no changing state: run works on locals and its own output list, so one worker can serve
// several chunks at once. The chains are held by reference and must outlive it.
struct MergeWorker {
    const RuleChainMap& chains;
    Emit mode;
    bool merge;
    size_t table_size;

    std::vector<QGate> u4_chain(QGate u) const {
        auto it = chains.find(GateType::U4);
        // No chain for U4 means U4 is itself in the working basis, so the gate goes out as it is.
        if (it == chains.end() || it->second.empty()) return {std::move(u)};
        std::vector<QGate> list{std::move(u)};
        detail::apply_chain(it->second, list);
        return list;
    }

    // A one-qubit unitary as the mode wants it.
    void push_unitary(size_t q, const Eigen::Matrix2cd& m, std::vector<QGate>& out) const {
        if (mode == Emit::Json) {
            out.push_back(unitary_to_u3(q, m));
            return;
        }
        // In VirtualZ mode the working basis contains U4, so the chain is missing and the gate
        // stays a U4 for the join.
        for (auto& x : u4_chain(unitary_to_u4(q, m))) out.push_back(std::move(x));
    }

    // A one-qubit output of a translated gate, not merged (level 0).
    void push_output(QGate o, std::vector<QGate>& out) const {
        // Plain output is already in the basis and passes. The other modes promise the join one
        // form, U3 or U4 without dagger, so any other one-qubit gate is rebuilt from its matrix.
        if (!one_qubit(o) || mode == Emit::Plain) {
            out.push_back(std::move(o));
            return;
        }
        const GateType want = mode == Emit::Json ? GateType::U3 : GateType::U4;
        if (o.gate_type() == want && !o.is_dagger()) {
            out.push_back(std::move(o));
            return;
        }
        const size_t q = o.qubits()[0];
        const Eigen::Matrix2cd m = one_qubit_matrix(o);
        out.push_back(mode == Emit::Json ? unitary_to_u3(q, m) : unitary_to_u4(q, m));
    }

    // Keeps one running product per qubit. One-qubit gates are multiplied in, and the product is
    // written when a directive or a wider gate touches that qubit, or when the range ends. With
    // merge off, each gate is translated on its own.
    void run(const std::vector<QGate>& gates, size_t begin, size_t end, std::vector<QGate>& out) const {
        out.reserve((end - begin) * 4);
        std::vector<Eigen::Matrix2cd> acc;
        std::vector<char> pending;
        if (merge) {
            acc.assign(table_size, Eigen::Matrix2cd::Identity());
            pending.assign(table_size, 0);
        }
        auto flush = [&](size_t q) {
            if (!pending[q]) return;
            // The test ignores global phase: X twice has trace 2, and minus the identity has trace
            // -2, and both give distance 0. Such runs disappear from the output.
            if (distance_from_identity(acc[q]) >= 1e-12) push_unitary(q, acc[q], out);
            acc[q] = Eigen::Matrix2cd::Identity();
            pending[q] = 0;
        };
        auto accumulate = [&](const QGate& g) {
            const size_t q = g.qubits()[0];
            // The later gate multiplies from the left: for A and then B, the product is B times A.
            acc[q] = one_qubit_matrix(g) * acc[q];
            pending[q] = 1;
        };
        for (size_t k = begin; k < end; ++k) {
            const QGate& g = gates[k];
            if (special(g)) {
                // Ends the runs on the directive's targets, so gates that came before it are also
                // written before it.
                if (merge)
                    for (size_t q : g.m_target_qubits) flush(q);
                out.push_back(g);
                continue;
            }
            if (one_qubit(g)) {
                if (merge) {
                    accumulate(g);
                } else if (mode == Emit::Plain) {
                    for (auto& x : detail::translate_gate(g, chains)) out.push_back(std::move(x));
                } else {
                    // Outside Plain mode the gate skips its translation chain and goes straight
                    // through its matrix to the form the join expects.
                    const size_t q = g.qubits()[0];
                    const Eigen::Matrix2cd m = one_qubit_matrix(g);
                    out.push_back(mode == Emit::Json ? unitary_to_u3(q, m) : unitary_to_u4(q, m));
                }
                continue;
            }
            // Wider gates are translated before merging, so their one-qubit parts join the runs on
            // those qubits. If CNOT becomes H, CZ, H on the target, two in a row leave H twice
            // between the CZs, which cancels.
            for (auto& o : detail::translate_gate(g, chains)) {
                if (!merge) {
                    push_output(std::move(o), out);
                } else if (one_qubit(o) && !special(o)) {
                    accumulate(o);
                } else {
                    // Runs on other qubits stay open, since gates on separate qubits commute.
                    for (size_t q : o.qubits()) flush(q);
                    out.push_back(std::move(o));
                }
            }
        }
        // Writes the runs still open at the end of the range, in ascending qubit order; without
        // this their gates would be lost.
        if (merge)
            for (size_t q = 0; q < table_size; ++q) flush(q);
    }
};

// The worker over the whole list (serial) or over `count` chunks on the
// bounded pool (parallel); the outputs in program order.
std::vector<std::vector<QGate>> run_merge(const MergeWorker& worker, const std::vector<QGate>& gates, size_t count,
                                          bool parallel) {
    // The serial case returns a list with a single part, so the joins below handle both cases
    // alike.
    if (!parallel) {
        std::vector<std::vector<QGate>> one(1);
        worker.run(gates, 0, gates.size(), one[0]);
        return one;
    }
    const auto bounds = detail::chunk_bounds(gates.size(), count);
    // One slot per chunk exists before the tasks start, so each task writes to its own slot
    // without a lock, and order follows the index and not the finishing time.
    std::vector<std::vector<QGate>> results(bounds.size());
    detail::run_bounded_tasks(bounds.size(), [&](size_t i) {
        worker.run(gates, bounds[i].first, bounds[i].second, results[i]);
    });
    return results;
}

size_t total_size(const std::vector<std::vector<QGate>>& results) {
    size_t n = 0;
    for (const auto& r : results) n += r.size();
    return n;
}

// With a limit of 20, 500 gates give 20 chunks, 7 gates give 7, and an empty list still gives 1.
size_t chunk_count(size_t n, size_t most) { return n >= most ? most : std::max<size_t>(n, 1); }

// Both limits are exclusive: exactly 2000 heavy gates or 20000 gates in all still run serially.
bool parallel_mode(size_t n, size_t heavy) { return heavy > 2000 || n > 20000; }

// The basis with the directives (Measure, BARRIER, ECHO, IDLE): they pass untranslated.
std::vector<GateType> with_special_kinds(std::vector<GateType> basis) {
    // With the directives in the basis, basic_search sees them as finished and does not ask for a
    // rule.
    for (const auto& row : gate_table())
        if (row.has(kDirective)) basis.push_back(row.kind);
    return basis;
}

QMeasure measurement_of(const QGate& g) {
    // The classical bit index travels as the gate's first parameter, a double, and is cast back
    // here. A missing target or parameter throws.
    return QMeasure(Qubit(g.m_target_qubits.at(0)),
                    CBit(static_cast<size_t>(static_cast<uint64_t>(g.m_parameters.at(0)))));
}

bool is_rz(const QGate& g) { return g.gate_type() == GateType::RZ; }

} // namespace

// Plain form: translates to the given basis and appends to out. With an empty basis the gates are
// appended as they are. Any level other than 0 turns merging on.
void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& out,
                                                  std::unordered_set<GateType>& used, size_t max_qubit,
                                                  size_t heavy_gate_count, const int& level,
                                                  const std::vector<GateType>& basis) const {
    detail::check_gates_for_transpile(gates, "translation");
    if (basis.empty()) {
        for (const auto& g : gates) detail::append_as_operation(out, QGate(g));
        return;
    }
    const std::vector<GateType> working = with_special_kinds(basis);
    const bool merge = level != 0;
    // Merged runs come out as U4, so its chain is needed even if no input gate has that kind. This
    // changes the caller's set.
    if (merge) used.insert(GateType::U4);
    const RuleChainMap chains = m_library.basic_search(used, working);
    const MergeWorker worker{chains, Emit::Plain, merge, qubit_table_size(gates, max_qubit)};
    auto results = run_merge(worker, gates, chunk_count(gates.size(), 20), parallel_mode(gates.size(), heavy_gate_count));
    out.ops.reserve(out.ops.size() + total_size(results));
    for (auto& r : results)
        for (auto& g : r) detail::append_as_operation(out, std::move(g));
}

void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& out,
                                                  std::unordered_set<GateType>& used, size_t max_qubit,
                                                  size_t heavy_gate_count, int level,
                                                  const std::vector<GateType>& basis,
                                                  const CompensationMap& cz_compensation,
                                                  const bool& has_compensation) const {
    detail::check_gates_for_transpile(gates, "translation");
    if (basis.empty()) return;
    // A basis with both RPHI and CZ selects the virtual-Z way. The gates are then reduced to CZ
    // and U4 first, and the join turns the U4 gates into RPHI.
    const bool vz = std::find(basis.begin(), basis.end(), GateType::RPHI) != basis.end() &&
                    std::find(basis.begin(), basis.end(), GateType::CZ) != basis.end();
    const std::vector<GateType> working =
        with_special_kinds(vz ? std::vector<GateType>{GateType::CZ, GateType::U4} : basis);
    const bool merge = level != 0;
    if (merge || vz) used.insert(GateType::U4);
    const RuleChainMap chains = m_library.basic_search(used, working);
    const size_t table = qubit_table_size(gates, max_qubit);
    const MergeWorker worker{chains, vz ? Emit::VirtualZ : Emit::Plain, merge, table};
    auto results = run_merge(worker, gates, chunk_count(gates.size(), 4), parallel_mode(gates.size(), heavy_gate_count));
    out.ops.reserve(out.ops.size() + total_size(results));
    if (!vz) {
        for (auto& r : results)
            for (auto& g : r) detail::append_as_operation(out, std::move(g));
        return;
    }
    // One phase per qubit, starting at zero and carried through the whole program. RZ pieces are
    // not written out, so their angle has to live on in this table.
    std::vector<double> phases(table, 0.0);
    for (auto& r : results) {
        for (auto& g : r) {
            if (special(g)) {
                detail::append_as_operation(out, std::move(g));
            } else if (one_qubit(g)) {
                // A plain U4 is used directly; any other one-qubit gate, daggered ones included,
                // goes through its matrix.
                const QGate u = g.gate_type() == GateType::U4 && !g.is_dagger()
                                    ? g
                                    : unitary_to_u4(g.qubits()[0], one_qubit_matrix(g));
                for (const auto& piece : translate_u4_to_x1_rz(u)) {
                    // The call is made for RZ pieces too, because it receives the phase table;
                    // their returned gate is then left out of the program.
                    QGate chip = decompose_to_RPhi(piece, phases, cz_compensation, has_compensation);
                    if (!is_rz(piece)) out << std::move(chip);
                }
            } else {
                // Two-qubit gates pass through the same call in program order, as they share the
                // phase table and the compensation values.
                out << decompose_to_RPhi(g, phases, cz_compensation, has_compensation);
            }
        }
    }
}

// Fills two programs in one sweep: out with U3 and two-qubit gates, chip_out with the gates meant
// for the chip. Both receive measurements and directives at the same points. The returned text is
// made from the chip program.
std::string BasicTranslationPass::merage_and_translation_to_json(
    std::vector<QGate>& gates, QProg& out, QProg& chip_out, std::unordered_set<GateType>& used, size_t max_qubit,
    size_t heavy_gate_count, int level, const std::vector<GateType>& basis, const CompensationMap& cz_compensation,
    const bool& has_compensation, int rphi_time, int two_qubit_time, int echo_time, int qubit_offset,
    const std::map<std::pair<size_t, size_t>, int>& pair_groups, std::string chip_type) const {
    detail::check_gates_for_transpile(gates, "translation");
    if (basis.empty()) return "";
    // The caller's basis matters only for being empty or not; the translation here aims at CZ and
    // U3 in either case.
    const std::vector<GateType> working = with_special_kinds({GateType::CZ, GateType::U3});
    used.insert(GateType::U3);
    const RuleChainMap chains = m_library.basic_search(used, working);
    const size_t table = qubit_table_size(gates, max_qubit);
    const MergeWorker worker{chains, Emit::Json, level != 0, table};
    auto results =
        run_merge(worker, gates, chunk_count(gates.size(), 10), parallel_mode(gates.size(), heavy_gate_count));
    const bool superconducting = chip_type == "superconducting";
    std::vector<double> phases(table, 0.0);
    out.ops.reserve(out.ops.size() + total_size(results));
    chip_out.ops.reserve(chip_out.ops.size() + total_size(results));
    for (auto& r : results) {
        for (auto& g : r) {
            // Tested before the other directives, since Measure is one of them and would otherwise
            // be added as a gate and not as a measurement.
            if (g.gate_type() == GateType::Measure) {
                out << measurement_of(g);
                chip_out << measurement_of(g);
            } else if (special(g)) {
                out << g;
                chip_out << g;
            } else if (one_qubit(g)) {
                const QGate u = g.gate_type() == GateType::U3 && !g.is_dagger()
                                    ? g
                                    : unitary_to_u3(g.qubits()[0], one_qubit_matrix(g));
                // The chip type decides how a U3 is split: into the X1 and RZ form for
                // superconducting, into RX and RZ for any other type.
                const auto pieces = superconducting ? detail::translate_u3_to_x1_rz_chip(u) : translate_u3_to_rx_rz(u);
                for (const auto& piece : pieces) {
                    QGate chip = decompose_to_RPhi(piece, phases, cz_compensation, has_compensation);
                    if (!is_rz(piece)) chip_out << std::move(chip);
                }
                out << u;
            } else {
                // The chip gate is computed before g is moved into out; the other order would read
                // a moved-from gate.
                chip_out << decompose_to_RPhi(g, phases, cz_compensation, has_compensation);
                out << std::move(g);
            }
        }
    }
    ChipBackend desc;
    desc.compensate_angles = cz_compensation;
    desc.pair_table = pair_groups;
    desc.echo_time = echo_time;
    desc.single_gate_time = rphi_time;
    desc.double_gate_time = two_qubit_time;
    if (chip_type == "ion") {
        QProg ion;
        ion.ops.reserve(2000);
        for (const auto& op : chip_out.ops) {
            // Without this test a variant that lost its value would fall through to the message
            // about unsupported types.
            if (op.valueless_by_exception()) throw std::bad_variant_access();
            if (const QGate* g = std::get_if<QGate>(&op)) {
                const GateType k = g->gate_type();
                if (k == GateType::RPHI || k == GateType::BARRIER || k == GateType::ECHO || k == GateType::IDLE) {
                    ion << *g;
                } else if (k == GateType::CZ) {
                    // The ion form has no CZ, so each one is replaced in place by the gates of
                    // translate_cz_to_ms_rphi.
                    for (auto& x : translate_cz_to_ms_rphi(*g)) ion << std::move(x);
                }
            } else if (const QMeasure* m = std::get_if<QMeasure>(&op)) {
                ion << *m;
            } else {
                VANTREL3_THROW("Not support other type!!!!!");
            }
        }
        return ion.to_instruction(desc, qubit_offset, false);
    }
    // The last argument is true only when pair groups were supplied; the ion branch passes false.
    return chip_out.to_instruction(desc, qubit_offset, !pair_groups.empty());
}

// Merges one-qubit runs inside an existing program and rewrites it in place, one operation at a
// time. Wider gates are copied without translation, so just the merged runs are brought to the
// basis.
void BasicTranslationPass::optimization_q1_gate(QProg& prog, const std::vector<GateType>& basis) const {
    detail::check_finite_gates(prog, "translation");
    // Branch and loop programs keep their structure: their own operation list
    // is indexed by branch, so it is left as it is.
    if (prog.kind != PLAIN) return;
    // Searched before the program is touched: if U4 cannot reach the basis, the exception leaves
    // the operations in place.
    const RuleChainMap chains = m_library.basic_search({GateType::U4}, basis);
    // The operations are taken out first, because the program's own list is cleared and refilled
    // below.
    const std::vector<QProgOperation> ops = prog.operations();
    size_t table = 0;
    for (size_t q : prog.qubits()) table = std::max(table, q + 1);
    for (const auto& op : ops)
        if (const QGate* g = std::get_if<QGate>(&op))
            for (size_t q : g->qubits()) table = std::max(table, q + 1);
    // A program that touches no qubit has nothing to merge and is left as it was.
    if (table == 0) return;
    const MergeWorker worker{chains, Emit::Plain, true, table};
    std::vector<Eigen::Matrix2cd> acc(table, Eigen::Matrix2cd::Identity());
    std::vector<char> pending(table, 0);
    prog.ops.clear();
    prog.mark_caches_stale(true);
    auto flush = [&](size_t q) {
        // A qubit beyond the table cannot have a pending run, so asking to flush it does nothing.
        if (q >= table || !pending[q]) return;
        if (distance_from_identity(acc[q]) >= 1e-12)
            for (auto& x : worker.u4_chain(unitary_to_u4(q, acc[q]))) prog << std::move(x);
        acc[q] = Eigen::Matrix2cd::Identity();
        pending[q] = 0;
    };
    auto flush_all = [&] {
        for (size_t q = 0; q < table; ++q) flush(q);
    };
    for (const auto& op : ops) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, QGate>) {
                    if (!special(x) && one_qubit(x)) {
                        const size_t q = x.qubits()[0];
                        acc[q] = one_qubit_matrix(x) * acc[q];
                        pending[q] = 1;
                    } else {
                        // Directives come this way too, so a barrier ends the runs on its qubits
                        // and keeps its place among the gates.
                        for (size_t q : x.qubits()) flush(q);
                        prog << x;
                    }
                } else if constexpr (std::is_same_v<T, QMeasure>) {
                    // The run on the measured qubit must be written first, or its gates would end
                    // up behind the measurement.
                    flush(x.get_qubit());
                    prog << x;
                } else if constexpr (std::is_same_v<T, Karus>) {
                    // A noise operation does not commute with gates in general, so the runs on its
                    // qubits end before it.
                    for (size_t q : x.qubits()) flush(q);
                    prog << x;
                } else {
                    // Branch and loop programs (and anything else) may touch
                    // any qubit: every pending run ends before them.
                    flush_all();
                    prog << x;
                }
            },
            op);
    }
    // Runs that no later operation closed are written at the end of the program.
    flush_all();
}

} // namespace Vantrel3
