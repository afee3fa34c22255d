/*
 * Implements a program as a list of gates, circuits, Karus, measurements and nested programs, with
 * control flow expressed by nesting. In a QIF program operation n is the body for condition n, and
 * in a QWHILE program operation 0 is the loop body, so code that rebuilds the list must keep those
 * positions. Qubits and measured bits are cached under the register's recursive mutex and go stale
 * through mark_caches_stale. Remapping checks its input before it rewrites the tree, and the IR
 * writer walks the tree once while collecting the highest indices for the header.
 */
#include "Core/QuantumCircuit/QProgram.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Core/QuantumCircuit/ModelDetail.h"
#include "Core/QuantumCircuit/OperationHandler.h"

namespace Vantrel3 {

namespace {

bool contains(const std::vector<size_t>& list, size_t q) { return std::find(list.begin(), list.end(), q) != list.end(); }

// For circuits and nested programs this goes through their own cached lists, so scanning a parent
// also fills the caches below it.
std::vector<size_t> operation_qubits(const QProgOperation& op) {
    return std::visit(detail::Overloaded{[](const QGate& g) { return g.qubits(); },
                                 [](const QCircuit& c) { return c.qubits(); },
                                 [](const Karus& k) { return k.qubits(); },
                                 [](const QMeasure& m) { return m.qubits(); },
                                 [](const QProg& p) { return p.qubits(); }},
                      op);
}

// ---- remapping helpers

using IndexMap = std::function<size_t(size_t)>;

// A condition keeps a hash beside its bits, so it is built anew from the new bits instead of being
// edited in place. The order of the bits is kept, and an unconditional one has nothing to rewrite.
CBitConditionExpression remap_condition(const CBitConditionExpression& condition, const IndexMap& f) {
    if (condition.unconditional) return condition;
    std::vector<size_t> bits = condition.cbits;
    for (size_t& b : bits) b = f(b);
    return CBitConditionExpression(bits);
}

// Rewrites the qubits (`fq`), the measured classical bits (`fc`) and the
// condition bits (`fcond`) of a program and of everything nested in it; every
// rewritten program and circuit rescans its caches.
void remap_program(QProg& prog, const IndexMap& fq, const IndexMap& fc, const IndexMap& fcond) {
    for (auto& op : prog.ops) {
        std::visit(detail::Overloaded{[&](QGate& g) {
                                  for (size_t& q : g.m_target_qubits) q = fq(q);
                                  for (size_t& q : g.m_control_qubits) q = fq(q);
                              },
                              [&](QCircuit& c) { detail::remap_circuit_qubits(c, fq); },
                              [&](Karus& k) {
                                  for (size_t& q : k.m_qubits) q = fq(q);
                              },
                              [&](QMeasure& m) {
                                  m.m_qubit = fq(m.m_qubit);
                                  // Measured bits and condition bits have separate functions
                                  // because the list form of remap treats a bit that is only
                                  // tested differently from a measured one.
                                  m.m_cbit.index = fc(m.m_cbit.index);
                              },
                              [&](QProg& p) { remap_program(p, fq, fc, fcond); }},
                   op);
    }
    if (prog.branches) {
        for (auto& condition : prog.branches->conditions) condition = remap_condition(condition, fcond);
        // The set exists only while the branch list is unfinished. Its hashes belong to the old
        // bit numbers, so it is refilled from the rewritten conditions; otherwise
        // add_condition_branch would compare against outdated values.
        if (prog.branches->hashes) {
            prog.branches->hashes->clear();
            for (const auto& condition : prog.branches->conditions) prog.branches->hashes->insert(condition.hash);
        }
    }
    if (prog.loop_condition) prog.loop_condition = remap_condition(*prog.loop_condition, fcond);
    prog.mark_caches_stale(true);
}

// Uses the stored indices at all levels instead of the register, so qubits that are declared but
// not used cannot cause a collision.
void collect_program_qubits(const QProg& prog, std::set<size_t>& used) {
    for (const auto& op : prog.ops) {
        std::visit(detail::Overloaded{[&](const QGate& g) {
                                  used.insert(g.m_target_qubits.begin(), g.m_target_qubits.end());
                                  used.insert(g.m_control_qubits.begin(), g.m_control_qubits.end());
                              },
                              [&](const QCircuit& c) { detail::collect_circuit_qubits(c, used); },
                              [&](const Karus& k) { used.insert(k.m_qubits.begin(), k.m_qubits.end()); },
                              [&](const QMeasure& m) { used.insert(m.m_qubit); },
                              [&](const QProg& p) { collect_program_qubits(p, used); }},
                   op);
    }
}

// Classical bits in use: measured bits and the bits the conditions test.
void collect_program_cbits(const QProg& prog, std::set<size_t>& measured, std::set<size_t>& tested) {
    for (const auto& op : prog.ops) {
        if (const auto* m = std::get_if<QMeasure>(&op)) measured.insert(m->m_cbit.index);
        if (const auto* p = std::get_if<QProg>(&op)) collect_program_cbits(*p, measured, tested);
    }
    if (prog.branches) {
        for (const auto& condition : prog.branches->conditions) tested.insert(condition.cbits.begin(), condition.cbits.end());
    }
    if (prog.loop_condition) tested.insert(prog.loop_condition->cbits.begin(), prog.loop_condition->cbits.end());
}

void check_remap_list(const char* what, const std::vector<int>& list) {
    for (int v : list) {
        if (v < 0) throw std::invalid_argument(std::string(what) + " contains negative values.");
    }
    // A set drops repeats, so a smaller size reveals them: 2, 0, 2 leaves two values out of three
    // and is refused.
    if (std::set<int>(list.begin(), list.end()).size() != list.size()) {
        throw std::invalid_argument(std::string(what) + " contains duplicate values.");
    }
}

// Looks at the whole map, including keys the program does not use, and is therefore stricter than
// check_remap_collisions, which follows only the used ones.
void check_map_values(const std::map<size_t, size_t>& map) {
    std::set<size_t> seen;
    for (const auto& [key, value] : map) {
        if (!seen.insert(value).second) {
            throw std::invalid_argument("remap map contains duplicate bits: " + std::to_string(value));
        }
    }
}

// Values without a key stay as they are, and the set puts the result in ascending order: the list
// 3, 1 with 3 mapped to 0 becomes 0, 1.
std::vector<size_t> mapped_sorted_unique(const std::vector<size_t>& list, const std::map<size_t, size_t>& map) {
    std::set<size_t> result;
    for (size_t v : list) {
        auto it = map.find(v);
        result.insert(it == map.end() ? v : it->second);
    }
    return {result.begin(), result.end()};
}

} // namespace

// ---------------------------------------------------------------- nodes


// ---------------------------------------------------------------- construction

QProg::QProg() : qubit_register(0, "", {}), name(NameGenerator::generate_name("QProg")) { ops.reserve(2000); }

QProg::QProg(size_t n) : qubit_register(0, "", {}), name(NameGenerator::generate_name("QProg")) {
    // The register's count is an int, so a larger n must be refused before it is narrowed.
    if (n > static_cast<size_t>(std::numeric_limits<int>::max())) {
        VANTREL3_THROW_IN("QProg", "error number of qubits provided.");
    }
    qubit_register = QuantumRegister(static_cast<int>(n), "", {});
}

QProg::QProg(const QCircuit& circuit) : qubit_register(0, "", {}), name(NameGenerator::generate_name("QProg")) {
    // The circuit is stored whole as one operation, with its recorded controls and dagger, and not
    // split into gates.
    ops.emplace_back(std::in_place_type<QCircuit>, circuit);
    mark_caches_stale();
}

// Copies under the source's cache lock: another thread may be filling the
// source's caches through a const query.
QProg::QProg(const QProg& other) {
    std::lock_guard<std::recursive_mutex> guard(other.qubit_register.cache_mutex());
    qubit_register = other.qubit_register;
    cbits_cache = other.cbits_cache;
    cbit_register = other.cbit_register;
    cbit_register_valid = other.cbit_register_valid;
    cbits_cache_valid = other.cbits_cache_valid;
    ops = other.ops;
    name = other.name;
    total_time = other.total_time;
    kind = other.kind;
    branches = other.branches;
    loop_condition = other.loop_condition;
    control_flow = other.control_flow;
}
QProg::QProg(QProg&&) noexcept = default;
QProg& QProg::operator=(const QProg& other) {
    if (this == &other) return *this;
    // The copy constructor locks the source and has released it again before this program changes.
    // A copy that throws leaves this program as it was.
    QProg copy(other);
    return *this = std::move(copy);
}
QProg& QProg::operator=(QProg&&) noexcept = default;
// The implicit destructor would recurse once per level of nesting.
QProg::~QProg() {
    // Nested circuits take themselves apart the same way.
    detail::take_apart_nested<QProg>(ops, [](QProg& p) -> std::vector<QProgOperation>& { return p.ops; });
}

namespace detail {

// Counts the program itself as level 1 and adds the depth of any circuit it holds, so a program
// with one circuit of plain gates has depth 2. The explicit stack keeps deep nesting off the call
// stack.
size_t nesting_depth(const QProg& prog) {
    size_t deepest = 1;
    std::vector<std::pair<const QProg*, size_t>> todo{{&prog, 1}};
    while (!todo.empty()) {
        const auto [p, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& op : p->ops) {
            if (const auto* n = std::get_if<QProg>(&op)) todo.emplace_back(n, depth + 1);
            else if (const auto* c = std::get_if<QCircuit>(&op)) deepest = std::max(deepest, depth + nesting_depth(*c));
        }
    }
    return deepest;
}

} // namespace detail

// Unwraps the variant and leaves the appending to the overload for the type it holds.
QProg& QProg::append(const QProgOperation& op) {
    std::visit([this](const auto& alternative) { *this << alternative; }, op);
    return *this;
}

// Without rescan, qubits() goes on after the operations it has already scanned, which is enough
// when some were only appended. When stored operations were changed or replaced, rescan must be
// true, or their new qubits would be missed. Classical bits are scanned from the start either way.
void QProg::mark_caches_stale(bool rescan) {
    qubit_register.cache_valid = false;
    if (rescan) qubit_register.scanned_operations = 0;
    cbits_cache_valid = false;
}

// ---------------------------------------------------------------- caches

std::vector<size_t> QProg::qubits() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    if (!qubit_register.cache_valid) {
        // The list can be shorter than at the last scan, and the old position would then skip
        // whatever has been put in since.
        if (qubit_register.scanned_operations > ops.size()) qubit_register.scanned_operations = 0;
        // Only the new tail is visited: with 5 operations scanned and 2 appended, the loop reads
        // numbers 5 and 6. Qubits found earlier stay in the register's list.
        for (size_t i = qubit_register.scanned_operations; i < ops.size(); ++i) {
            for (size_t q : operation_qubits(ops[i])) {
                if (!contains(qubit_register.qubits, q)) qubit_register.qubits.push_back(q);
                qubit_register.size = std::max(qubit_register.size, q + 1);
            }
        }
        qubit_register.cache_valid = true;
        qubit_register.scanned_operations = ops.size();
    }
    return qubit_register.qubits;
}

// This is the highest index plus one, or the declared count if that is larger, not the number of
// distinct qubits: an undeclared program that uses qubits 0 and 4 gives 5. Calling qubits() first
// brings the size up to date, and the recursive mutex allows the nested lock.
size_t QProg::qubits_num() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    qubits();
    return qubit_register.size;
}

// Collects the bits that measurements write, including those in nested programs, in order of first
// occurrence. Bits that are only tested by conditions are not part of it; collect_program_cbits
// finds those.
void QProg::update_cbits_cache() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    if (cbits_cache_valid) return;
    auto add = [this](size_t c) {
        if (!contains(cbits_cache, c)) cbits_cache.push_back(c);
    };
    for (const auto& op : ops) {
        if (const auto* m = std::get_if<QMeasure>(&op)) {
            add(m->m_cbit.index);
        } else if (const auto* p = std::get_if<QProg>(&op)) {
            for (size_t c : p->cbits()) add(c);
        } else if (op.valueless_by_exception()) {
            // std::get_if returns null for a valueless operation, so without this test it would be
            // passed over silently.
            throw std::bad_variant_access();
        }
    }
    cbits_cache_valid = true;
}

std::vector<size_t> QProg::cbits() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    update_cbits_cache();
    return cbits_cache;
}

// Gives the size a bit table needs, not the number of bits: measuring into bits 0 and 3 gives 4,
// and a program without measurements gives 0.
size_t QProg::cbits_num() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    update_cbits_cache();
    if (cbits_cache.empty()) return 0;
    return *std::max_element(cbits_cache.begin(), cbits_cache.end()) + 1;
}

// Looks at the direct operations only and does not enter nested programs, unlike cbits(). The set
// makes the result sorted and free of repeats.
std::vector<size_t> QProg::measure_qubits() const {
    std::set<size_t> result;
    for (const auto& op : ops) {
        if (const auto* m = std::get_if<QMeasure>(&op)) result.insert(m->m_qubit);
    }
    return {result.begin(), result.end()};
}

// As with measure_qubits(), measurements inside nested programs are not included.
std::vector<size_t> QProg::measure_cbits() const {
    std::set<size_t> result;
    for (const auto& op : ops) {
        if (const auto* m = std::get_if<QMeasure>(&op)) result.insert(m->m_cbit.index);
    }
    return {result.begin(), result.end()};
}

// Keeps the list order and repeated measurements, again for the top level only.
std::vector<QProgOperation> QProg::get_measure_nodes() const {
    std::vector<QProgOperation> result;
    for (const auto& op : ops) {
        if (std::holds_alternative<QMeasure>(op)) result.push_back(op);
    }
    return result;
}

// ---------------------------------------------------------------- flattening

std::vector<QProgOperation> QProg::operations() const {
    // The operations of a QIF or QWHILE program are its bodies, whose positions match the
    // conditions, so they are returned untouched.
    if (kind != PLAIN) return ops;
    std::vector<QProgOperation> result;
    result.reserve(ops.size());
    for (const auto& op : ops) {
        std::visit(detail::Overloaded{[&](const QGate& g) { result.emplace_back(g); },
                              [&](const QCircuit& c) {
                                  for (auto& g : c.gate_operations(false)) result.emplace_back(std::move(g));
                              },
                              [&](const Karus& k) { result.emplace_back(k); },
                              [&](const QMeasure& m) { result.emplace_back(m); },
                              [&](const QProg& p) {
                                  // Plain sub-programs are inlined at any depth. A control-flow
                                  // program stays one operation, with its bodies as they are
                                  // stored; flatten_operations is the variant that flattens those
                                  // too.
                                  if (p.kind == PLAIN) {
                                      for (auto& e : p.operations()) result.push_back(std::move(e));
                                  } else {
                                      result.emplace_back(p);
                                  }
                              }},
                   op);
    }
    return result;
}

std::vector<QProgOperation> QProg::flatten_operations() const {
    std::vector<QProgOperation> result;
    result.reserve(ops.size());
    for (const auto& op : ops) {
        std::visit(detail::Overloaded{[&](const QGate& g) { result.emplace_back(g); },
                              [&](const QCircuit& c) {
                                  for (auto& g : c.gate_operations(false)) result.emplace_back(std::move(g));
                              },
                              [&](const Karus& k) { result.emplace_back(k); },
                              [&](const QMeasure& m) { result.emplace_back(m); },
                              [&](const QProg& p) {
                                  if (p.kind == PLAIN) {
                                      for (auto& e : p.flatten_operations()) result.push_back(std::move(e));
                                  } else {
                                      // The block stays a single operation, because its gates must
                                      // remain under their condition, but flatten() replaces each
                                      // of its bodies with a flat one.
                                      result.emplace_back(p.flatten());
                                  }
                              }},
                   op);
    }
    return result;
}

// A plain program becomes a new program filled from flatten_operations(), with a generated name
// and a register that starts empty. A control-flow program is copied, so that it keeps its kind
// and conditions, and each body is then flattened in place.
QProg QProg::flatten() const {
    if (kind == PLAIN) {
        QProg result;
        for (const auto& op : flatten_operations()) result.append(op);
        return result;
    }
    QProg result(*this);
    result.ops.clear();
    // One body is added per old body in the same order, which keeps body n with condition n.
    // std::get throws if an operation of a control-flow program is not itself a program.
    for (const auto& op : ops) result.ops.emplace_back(std::get<QProg>(op).flatten());
    result.mark_caches_stale(true);
    return result;
}

// Gates of all branches and of loop bodies are gathered once each, in list order, whatever the
// conditions. Measurements and Karus add nothing. Circuits hand over gates that already carry
// their recorded controls and daggers.
std::vector<QGate> QProg::gate_operations(bool two_qubit_only) const {
    std::vector<QGate> result;
    for (const auto& op : ops) {
        std::visit(detail::Overloaded{[&](const QGate& g) {
                                  if (!two_qubit_only || g.qubits_num() == 2) result.push_back(g);
                              },
                              [&](const QCircuit& c) {
                                  for (auto& g : c.gate_operations(two_qubit_only)) result.push_back(std::move(g));
                              },
                              [&](const Karus&) {}, [&](const QMeasure&) {},
                              [&](const QProg& p) {
                                  for (auto& g : p.gate_operations(two_qubit_only)) result.push_back(std::move(g));
                              }},
                   op);
    }
    return result;
}

// ---------------------------------------------------------------- QIF and QWHILE

void QProg::add_condition_branch(CBitConditionExpression condition, const QProg& body) {
    if (!branches) throw std::runtime_error("The prog is not branch qprog, shouldn't add_condition_branch");
    // A finished branch list has released its hashes: rebuild them from the
    // stored conditions rather than reading a released set.
    std::unordered_set<size_t> hashes;
    if (branches->hashes) {
        hashes = *branches->hashes;
    } else {
        for (const auto& c : branches->conditions) hashes.insert(c.hash);
    }
    // The test comes before any change, so a refused condition leaves the branch list as it was.
    if (hashes.count(condition.hash) != 0) throw std::runtime_error("Shouldn't use same CBitConditionExpression");
    // Marks a copy as control flow, so the caller's program is not altered.
    QProg branch_body(body);
    branch_body.control_flow = true;
    // The hash is taken before the condition is moved away below. The condition and the body are
    // then appended one after the other, which gives both the same position. Adding to a finished
    // list makes the hash set present again.
    hashes.insert(condition.hash);
    branches->hashes = std::move(hashes);
    branches->conditions.push_back(std::move(condition));
    *this << std::move(branch_body);
}

// Releases only the hash set used to detect repeats; the conditions stay, and a later branch can
// still be added because the hashes can be rebuilt from them.
void QProg::finished_branch() {
    if (!branches) throw std::runtime_error("The prog is not branch qprog, shouldn't finished_branch()");
    branches->hashes.reset();
}

std::vector<CBitConditionExpression> QProg::branch_exps() const {
    if (!branches) throw std::runtime_error("The prog is not branch qprog. Shouldn't use branch_exps()");
    return branches->conditions;
}

// ---------------------------------------------------------------- measures

size_t QProg::depth(bool two_qubit_only) const {
    // All branches count as if they ran one after another: a QIF with one gate on qubit 0 in each
    // of two branches has depth 2. Each gate takes the level after the highest one among its
    // qubits.
    const auto gates = gate_operations(two_qubit_only);
    size_t highest = 0;
    for (const QGate& g : gates) {
        for (size_t q : g.qubits()) highest = std::max(highest, q);
    }
    // The length follows the highest qubit number, since the levels are looked up by number.
    std::vector<size_t> level(gates.empty() ? 0 : highest + 1, 0);
    size_t result = 0;
    for (const QGate& g : gates) {
        const auto qs = g.qubits();
        size_t d = 0;
        for (size_t q : qs) d = std::max(d, level[q]);
        for (size_t q : qs) level[q] = d + 1;
        if (!qs.empty()) result = std::max(result, d + 1);
    }
    return result;
}

std::unordered_map<std::string, int> QProg::count_ops(bool two_qubit_only) const {
    std::unordered_map<std::string, int> counts;
    for (const QGate& g : gate_operations(two_qubit_only)) {
        // The key has one C per control qubit before the gate's name, in the same form as
        // QCircuit::count_ops, so the counts can be compared.
        ++counts[std::string(g.m_control_qubits.size(), 'C') + g.name()];
    }
    return counts;
}

std::vector<std::vector<QProgOperation>> QProg::layers_of_operation(std::map<std::string, int> options) const {
    // The operations are handed over as stored, not flattened first.
    return OperationHandler::layers_of_operation(ops, std::move(options));
}

// ---------------------------------------------------------------- remapping

QProg& QProg::remap(const std::vector<int>& new_qubits, const std::vector<int>& new_cbits) {
    // Entry k of each list is the new number for the k-th smallest used index. Qubits declared in
    // the register count as used here, so a program made with QProg(3) needs at least three
    // entries.
    const size_t nq = qubits_num();
    const size_t nc = cbits_num();
    std::vector<size_t> used_qubits = qubits();
    std::vector<size_t> used_cbits = cbits();
    std::sort(used_qubits.begin(), used_qubits.end());
    std::sort(used_cbits.begin(), used_cbits.end());
    if (new_qubits.size() < used_qubits.size()) VANTREL3_THROW("remap qubits size error.");
    if (new_cbits.size() < used_cbits.size()) VANTREL3_THROW("remap cbits size error.");
    check_remap_list("remap_qubits", new_qubits);
    check_remap_list("remap_cbits", new_cbits);

    // The table starts as the identity and is then overwritten for used qubits. With qubits 1 and
    // 4 in use and new numbers 0 and 7, it becomes 0, 0, 2, 3, 7.
    std::vector<size_t> qubit_table(nq);
    for (size_t i = 0; i < nq; ++i) qubit_table[i] = i;
    for (size_t k = 0; k < used_qubits.size(); ++k) qubit_table.at(used_qubits[k]) = static_cast<size_t>(new_qubits[k]);
    std::vector<size_t> cbit_table(nc);
    for (size_t i = 0; i < nc; ++i) cbit_table[i] = i;
    for (size_t k = 0; k < used_cbits.size(); ++k) cbit_table.at(used_cbits[k]) = static_cast<size_t>(new_cbits[k]);

    // Bits that only conditions test keep their numbers; a measured bit must
    // not move onto one of them.
    std::set<size_t> measured, tested;
    collect_program_cbits(*this, measured, tested);
    for (size_t k = 0; k < used_cbits.size(); ++k) {
        const size_t target = static_cast<size_t>(new_cbits[k]);
        // With bit 0 measured and bit 3 only tested, moving 0 to 3 is refused. A target that is
        // itself a measured bit is acceptable, because that bit moves as well.
        if (tested.count(target) != 0 && !std::binary_search(used_cbits.begin(), used_cbits.end(), target)) {
            throw std::invalid_argument("remap_cbits collides with a bit that stays in use: " + std::to_string(target));
        }
    }

    // A condition may test a bit above the highest measured one, which the table does not reach,
    // so the last function checks the range instead of using at(), which would throw.
    remap_program(
        *this, [&](size_t q) { return qubit_table.at(q); }, [&](size_t c) { return cbit_table.at(c); },
        [&](size_t c) { return c < cbit_table.size() ? cbit_table[c] : c; });
    return *this;
}

QProg& QProg::remap(std::initializer_list<int> new_qubits, std::initializer_list<int> new_cbits) {
    return remap(std::vector<int>(new_qubits), std::vector<int>(new_cbits));
}

QProg& QProg::remap(std::map<size_t, size_t> qubit_map, std::map<size_t, size_t> cbit_map) {
    // Unused keys are checked too, because the whole map is later applied to the cached lists,
    // which can hold indices that no operation uses.
    check_map_values(qubit_map);
    check_map_values(cbit_map);
    std::set<size_t> used_qubits;
    collect_program_qubits(*this, used_qubits);
    detail::check_remap_collisions(used_qubits, qubit_map);
    std::set<size_t> measured, tested;
    collect_program_cbits(*this, measured, tested);
    // Measured and tested bits go through the same map here, so they are checked as one set.
    measured.insert(tested.begin(), tested.end());
    detail::check_remap_collisions(measured, cbit_map);

    // The returned function holds a reference to the map, which is enough because both maps are
    // parameters that live until this call ends.
    auto through = [](const std::map<size_t, size_t>& map) {
        return [&map](size_t v) {
            auto it = map.find(v);
            return it == map.end() ? v : it->second;
        };
    };
    remap_program(*this, through(qubit_map), through(cbit_map), through(cbit_map));

    // A rescan only adds to these lists, so the old numbers would stay in them unless they are
    // translated as well.
    qubit_register.qubits = mapped_sorted_unique(qubit_register.qubits, qubit_map);
    // The list is sorted at this point, so its last entry is the highest index.
    qubit_register.size = qubit_register.qubits.empty() ? 0 : qubit_register.qubits.back() + 1;
    cbits_cache = mapped_sorted_unique(cbits_cache, cbit_map);
    cbit_register = mapped_sorted_unique(cbit_register, cbit_map);
    mark_caches_stale(true);
    return *this;
}

// ---------------------------------------------------------------- TarvikIR

namespace {

// Writes a program as its flattened copy would be written (circuits as their
// gates, plain sub-programs inline, QIF and QWHILE programs with their
// bodies), in one pass over the program into one stream: the time is linear
// in the size of the output, however deep the nesting.
void write_ir(const QProg& prog, std::ostream& out, size_t& max_qubit, size_t& max_cbit, unsigned int precision) {
    if (prog.kind == QWHILE) {
        // A loop without a body program writes nothing at all, not even an empty QWHILE block.
        if (prog.ops.empty()) return;
        const CBitConditionExpression condition = prog.loop_condition.value_or(CBitConditionExpression());
        out << "QWHILE " << condition.to_string("c") << "\n";
        write_ir(std::get<QProg>(prog.ops.at(0)), out, max_qubit, max_cbit, precision);
        out << "QENDWHILE\n";
        return;
    }
    if (prog.kind == QIF) {
        const auto conditions = prog.branch_exps();
        if (conditions.empty()) return;
        // The first condition opens the block and the others continue it. Conditions and bodies
        // are read by the same index, and at() throws if a condition has no body.
        out << "QIF " << conditions[0].to_string("c") << "\n";
        write_ir(std::get<QProg>(prog.ops.at(0)), out, max_qubit, max_cbit, precision);
        for (size_t n = 1; n < conditions.size(); ++n) {
            if (conditions[n].unconditional) {
                out << "QELSE\n";
            } else {
                out << "QELSEIF " << conditions[n].to_string("c") << "\n";
            }
            write_ir(std::get<QProg>(prog.ops.at(n)), out, max_qubit, max_cbit, precision);
        }
        out << "QENDIF\n";
        return;
    }
    // The warning goes to standard error and does not stop the gate from being written.
    auto write_gate = [&](const QGate& g) {
        if (g.gate_type() == GateType::ORACLE) detail::warn_oracle_not_written("QProg");
        out << g.ir_str(max_qubit, precision);
    };
    for (const auto& op : prog.ops) {
        std::visit(detail::Overloaded{[&](const QGate& g) { write_gate(g); },
                                      [&](const QCircuit& c) {
                                          // The circuit is written as its final gates with
                                          // controls and daggers applied, so no CONTROL or DAGGER
                                          // blocks appear here, unlike in QCircuit::ir_str.
                                          for (const QGate& g : c.gate_operations(false)) write_gate(g);
                                      },
                                      [&](const QMeasure& m) { out << m.ir_str(max_qubit, max_cbit); },
                                      [&](const QProg& p) { write_ir(p, out, max_qubit, max_cbit, precision); },
                                      [&](const Karus&) {
                                          // Only this comment line enters the text, and the qubits
                                          // of the Karus do not raise max_qubit.
                                          out << "// Karus\n";
                                          std::cerr << "Warrning: \n"
                                                    << "\t<Code Pos> QProg\n"
                                                    << "\t<Note> The QProg Node is Karus, it will not be show\n";
                                      }},
                   op);
    }
}

} // namespace

// The two maxima are only ever raised, so a caller can pass the same variables through several
// calls; they must hold a start value.
std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned int precision) const {
    std::ostringstream out;
    write_ir(*this, out, max_qubit, max_cbit, precision);
    return out.str();
}

std::string QProg::tarvikir(unsigned int precision) const {
    size_t max_qubit = 0;
    size_t max_cbit = 0;
    // Writing comes first because it finds the maxima for the header. A program that uses qubits
    // up to 4 and measures into bit 2 gets QINIT 5 and CREG 3, while an empty one gets 1 for both.
    const std::string statements = ir_str(max_qubit, max_cbit, precision);
    std::ostringstream out;
    out << "QINIT " << max_qubit + 1 << "\n"
        << "CREG " << max_cbit + 1 << "\n"
        << statements;
    return out.str();
}

} // namespace Vantrel3
