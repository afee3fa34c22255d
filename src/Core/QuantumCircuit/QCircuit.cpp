/*
 * Implements a quantum circuit as a list of gates and nested circuits, with dagger and control
 * recorded beside the list. Control scopes and dagger segments say which operations they cover;
 * materialized_operations applies them to a copy, and gate_operations repeats that through the
 * nesting to give the flat gate list that depth, count_ops and the gate layer queries read. Qubit
 * numbers are cached in the register under its recursive mutex, so code that rewrites stored
 * indices must mark that cache stale. The IR writer works from the recorded state directly, and
 * the helper at the end groups index lists into layers.
 */
#include "Core/QuantumCircuit/QCircuit.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Core/QuantumCircuit/ModelDetail.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace Vantrel3 {

namespace {

bool contains(const std::vector<size_t>& list, size_t q) { return std::find(list.begin(), list.end(), q) != list.end(); }

// The scope controls of every operation: operation i takes the list of the
// first scope whose bound exceeds i (nothing at or beyond the last bound).
std::vector<const std::vector<size_t>*> controls_per_operation(const QCircuit& c) {
    // The entries point into c.control_scopes, so they are valid only while the scopes stay
    // unchanged. A null entry means that no scope reaches the operation.
    std::vector<const std::vector<size_t>*> per(c.operations.size(), nullptr);
    // Scopes (2, A) and (5, B) over six operations give A to 0 and 1, B to 2, 3 and 4, and null to
    // 5. The test against per.size() covers bounds that lie beyond the current list.
    size_t from = 0;
    for (const auto& [bound, controls] : c.control_scopes) {
        for (size_t i = from; i < bound && i < per.size(); ++i) per[i] = &controls;
        from = std::max(from, bound);
    }
    return per;
}

// A gate takes the controls itself, while a nested circuit records them as a scope of its own. The
// early return lets callers pass the empty remainder that is left once the common controls are
// taken out.
void add_controls(QCircuitOperation& op, const std::vector<size_t>& controls) {
    if (controls.empty()) return;
    std::visit(detail::Overloaded{[&](QGate& g) { g.add_control_in_place(controls); },
                          [&](QCircuit& c) { c.add_control_in_place(controls); }},
               op);
}

// A nested circuit only records the dagger at its own level; its gates receive it when that
// circuit is materialized in turn.
void toggle_dagger(QCircuitOperation& op) {
    std::visit(detail::Overloaded{[](QGate& g) { g.dagger_in_place(); }, [](QCircuit& c) { c.dagger_in_place(); }}, op);
}

// Flattens depth first in list order. The width is tested after the recorded controls have been
// applied, so two_qubit_only judges a gate with its scope controls on it.
void append_gates(const QCircuit& c, bool two_qubit_only, std::vector<QGate>& out) {
    if (c.control_scopes.empty() && c.dagger_segments.empty()) {
        // Nothing to apply: read the operations in place rather than copying
        // every nested circuit whole at every level.
        for (const auto& op : c.operations) {
            if (const auto* g = std::get_if<QGate>(&op)) {
                if (!two_qubit_only || g->qubits_num() == 2) out.push_back(*g);
            } else {
                append_gates(std::get<QCircuit>(op), two_qubit_only, out);
            }
        }
        return;
    }
    // The list is a fresh copy, so gates can be moved out of it, and the nested circuits in it
    // already carry this level's controls and dagger when the recursion reaches them.
    for (auto& op : c.materialized_operations()) {
        std::visit(detail::Overloaded{[&](QGate& g) {
                                  if (!two_qubit_only || g.qubits_num() == 2) out.push_back(std::move(g));
                              },
                              [&](QCircuit& nested) { append_gates(nested, two_qubit_only, out); }},
                   op);
    }
}

// Needed after indices are rewritten in place; otherwise qubits() would go on returning the cached
// list without scanning the new numbers.
void mark_circuit_stale(QCircuit& c) {
    c.qubit_register.cache_valid = false;
    c.qubit_register.scanned_operations = 0;
}

} // namespace

// ---------------------------------------------------------------- register

std::atomic<size_t> QuantumRegister::unnamed_counter{0};

QuantumRegister::QuantumRegister(int n, const std::string& register_name, const std::vector<size_t>& register_qubits) {
    // A negative n is rejected before the cast in the length comparison, where it would turn into
    // a huge number. An empty qubit list asks for the default numbering, so n = 3 gives 0, 1, 2;
    // any other list must have exactly n entries.
    if (n < 0 || (!register_qubits.empty() && register_qubits.size() != static_cast<size_t>(n))) {
        VANTREL3_THROW_IN("QuantumRegister", "error number of qubits provided.");
    }
    name = register_name;
    size = static_cast<size_t>(n);
    // The atomic counter gives unnamed registers different suffixes even when several threads
    // create them at once. A named register uses up no number.
    if (name.empty()) name = "QuantumRegister" + std::to_string(unnamed_counter.fetch_add(1));
    if (register_qubits.empty()) {
        qubits.resize(size);
        std::iota(qubits.begin(), qubits.end(), size_t{0});
    } else {
        qubits = register_qubits;
    }
}

QuantumRegister::QuantumRegister(const QuantumRegister& other) {
    // Const queries fill the source's cache, so even reading it can race with another thread. The
    // fields are assigned in the body so that the lock is held before the first of them is read.
    std::lock_guard<std::recursive_mutex> guard(other.cache_mutex());
    name = other.name;
    size = other.size;
    qubits = other.qubits;
    cache_valid = other.cache_valid;
    scanned_operations = other.scanned_operations;
}

QuantumRegister& QuantumRegister::operator=(const QuantumRegister& other) {
    if (this == &other) return *this;
    // The source's lock is held only while this copy is made and is released before the present
    // register changes. If copying throws, the register keeps its old contents.
    QuantumRegister copy(other);
    return *this = std::move(copy);
}

// ---------------------------------------------------------------- circuit

QCircuit::QCircuit() : qubit_register(0, "", {}), name(NameGenerator::generate_name("QCircuit")) {}

QCircuit::QCircuit(size_t n) : QCircuit() {
    // The register takes its count as an int, so a larger n has to be stopped before the cast
    // below.
    if (n > static_cast<size_t>(std::numeric_limits<int>::max())) {
        VANTREL3_THROW_IN("QCircuit", "error number of qubits provided.");
    }
    // This is capacity only: n = 4 makes room for 400 operations and the list stays empty.
    operations.reserve(100 * n);
    qubit_register = QuantumRegister(static_cast<int>(n), "", {});
}

// The four are spelled out because the class has its own destructor, which suppresses the implicit
// move operations; without them a move would fall back to a copy.
QCircuit::QCircuit(const QCircuit&) = default;
QCircuit::QCircuit(QCircuit&&) noexcept = default;
QCircuit& QCircuit::operator=(const QCircuit&) = default;
QCircuit& QCircuit::operator=(QCircuit&&) noexcept = default;
// Nested circuits are taken apart with a loop instead of recursion, so any
// depth is safe for the stack, and without allocating (see take_apart_nested).
QCircuit::~QCircuit() {
    detail::take_apart_nested<QCircuit>(operations, [](QCircuit& c) -> std::vector<QCircuitOperation>& {
        return c.operations;
    });
}

namespace detail {

// Counts the circuit itself as level 1, so a circuit of gates alone has depth 1 and one holding a
// circuit within a circuit has 3. The explicit stack replaces recursion, so deep nesting does not
// use up the call stack.
size_t nesting_depth(const QCircuit& circuit) {
    size_t deepest = 1;
    std::vector<std::pair<const QCircuit*, size_t>> todo{{&circuit, 1}};
    while (!todo.empty()) {
        const auto [c, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& op : c->operations)
            if (const auto* n = std::get_if<QCircuit>(&op)) todo.emplace_back(n, depth + 1);
    }
    return deepest;
}

// The depth passed in is that of the piece to be appended; its new container adds one level. A
// piece that already has max_nesting_depth levels is therefore refused.
void check_nesting_for_append(size_t depth, const char* where, const char* what) {
    if (depth + 1 > max_nesting_depth)
        throw std::runtime_error(std::string(where) + ": appending this " + what +
                                 " would nest circuits and programs deeper than " +
                                 std::to_string(max_nesting_depth) + " levels");
}

} // namespace detail

// Unwraps the variant so that the overload for the type it holds does the appending.
QCircuit& QCircuit::operator<<(const QCircuitOperation& op) {
    std::visit([this](const auto& alternative) { *this << alternative; }, op);
    return *this;
}

// Apart from the scope handling below, the operations themselves stay as they are: the list is
// reversed, the recorded flags are flipped, and operations appended since the last dagger get a
// segment of their own. Three operations, a dagger, two more operations and another dagger leave
// the segments (2, true), (3, false): the two newer ones come first and are daggered, while the
// first three are back in their original order.
QCircuit& QCircuit::dagger_in_place() {
    const size_t n = operations.size();

    // Scopes cover a prefix of the list. When they give different operations
    // different controls, the reversal would hand those controls to other
    // operations; the controls that are not common to all operations are
    // therefore moved onto the operations themselves first, and only the
    // common ones stay recorded as a scope over the whole list.
    if (n > 0 && !control_scopes.empty()) {
        const auto per = controls_per_operation(*this);
        static const std::vector<size_t> none;
        // control_in_place adds a new control to all recorded scopes, so a scope opened later
        // holds a subset of the earlier lists, and the last operation's list is common to all.
        // With {5, 6} on operations 0 and 1 and {6} on 2 to 4, only 5 is moved.
        const std::vector<size_t>& common = per[n - 1] ? *per[n - 1] : none;
        bool uniform = true;
        for (size_t i = 0; i < n && uniform; ++i) uniform = (per[i] ? *per[i] : none) == common;
        if (!uniform) {
            // The work is done on a copy, so the circuit is still unchanged if adding a control
            // throws.
            std::vector<QCircuitOperation> moved = operations;
            for (size_t i = 0; i < n; ++i) {
                if (!per[i]) continue;
                std::vector<size_t> extra;
                for (size_t q : *per[i]) {
                    if (!contains(common, q)) extra.push_back(q);
                }
                add_controls(moved[i], extra);
            }
            // common refers to a list inside control_scopes, so it must be copied into the new
            // scopes before control_scopes is replaced.
            std::vector<std::pair<size_t, std::vector<size_t>>> scopes;
            if (!common.empty()) scopes.emplace_back(n, common);
            operations = std::move(moved);
            control_scopes = std::move(scopes);
            // The moved controls are no longer returned by control_qubits(), so the next scan has
            // to find them on the operations.
            qubit_register.cache_valid = false;
        }
    }

    // Segments always describe the first dagger_mark operations.
    if (dagger_mark > n) {
        // The list has become shorter since the last dagger, so the segments are cut to fit: (2,
        // true), (3, false) with n = 4 becomes (2, true), (2, false).
        std::vector<std::pair<size_t, bool>> kept;
        size_t covered = 0;
        for (auto [length, flag] : dagger_segments) {
            if (covered >= n) break;
            length = std::min(length, n - covered);
            kept.emplace_back(length, flag);
            covered += length;
        }
        dagger_segments = std::move(kept);
        dagger_mark = covered;
    }

    for (auto& segment : dagger_segments) segment.second = !segment.second;
    std::reverse(operations.begin(), operations.end());
    // This comes after the flip, so the new flag stays true, and before the segments are reversed,
    // because the appended operations were at the end of the list and now stand at its front.
    if (n != dagger_mark) dagger_segments.emplace_back(n - dagger_mark, true);
    std::reverse(dagger_segments.begin(), dagger_segments.end());
    dagger_mark = n;
    return *this;
}

QCircuit& QCircuit::set_dagger(bool) { return dagger_in_place(); }

QCircuit QCircuit::dagger() const {
    QCircuit copy(*this);
    copy.dagger_in_place();
    return copy;
}

bool QCircuit::is_dagger(const size_t& index) const {
    // With segments (2, true), (3, false), index 1 gives true and index 3 gives false. Operations
    // appended after the last dagger lie past the segments and count as not daggered. Only this
    // circuit's record is consulted, not the state of the operation itself.
    size_t end = 0;
    for (const auto& [length, flag] : dagger_segments) {
        end += length;
        if (index < end) return flag;
    }
    return false;
}

// Adds the controls to each recorded scope and opens a scope over the whole current list when the
// last one ends earlier. Two operations, control 5, three more operations and control 6 give (2,
// {5, 6}), (5, {6}). Operations appended after a call are not controlled by it.
void QCircuit::control_in_place(const std::vector<size_t>& controls) {
    if (controls.empty()) return;
    // qubits() includes the controls already recorded, so a qubit that is a control of this
    // circuit is refused just like one used by a gate.
    const std::vector<size_t> used = qubits();
    for (size_t c : controls) {
        if (control_scopes.empty() || control_scopes.back().first != operations.size()) {
            control_scopes.emplace_back(operations.size(), std::vector<size_t>{});
        }
        if (contains(used, c)) throw std::runtime_error(fmt::format("You have set an illegal control qubit {}.", c));
        for (auto& scope : control_scopes) scope.second.push_back(c);
    }
}

QCircuit& QCircuit::add_control_in_place(const std::vector<size_t>& controls) {
    control_in_place(controls);
    return *this;
}

QCircuit QCircuit::control(const std::vector<size_t>& controls) const {
    QCircuit copy(*this);
    copy.control_in_place(controls);
    return copy;
}

// The front scope is the oldest and has received each control added since, so its list contains
// those of the later scopes. Controls that dagger_in_place moved onto operations are not in it.
std::vector<size_t> QCircuit::control_qubits() const {
    if (control_scopes.empty()) return {};
    return control_scopes.front().second;
}

// Drops the recorded scopes only; controls that already sit on the operations remain there.
void QCircuit::clear_control() { control_scopes.clear(); }

void QCircuit::clear() {
    operations.clear();
    dagger_segments.clear();
    control_scopes.clear();
    dagger_mark = 0;
}

// Adds to the register's list and removes nothing, so qubits declared by QCircuit(n) stay listed
// even if no operation uses them. The circuit's own scope controls are left out here and joined in
// by qubits(). The size becomes the highest index plus one: a gate on qubit 7 in an empty circuit
// makes it 8.
void QCircuit::update_qubits_cache() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    if (qubit_register.cache_valid) return;
    auto add = [this](size_t q) {
        if (!contains(qubit_register.qubits, q)) qubit_register.qubits.push_back(q);
        qubit_register.size = std::max(qubit_register.size, q + 1);
    };
    for (const auto& op : operations) {
        std::visit(detail::Overloaded{[&](const QGate& g) {
                                  for (size_t q : g.qubits()) add(q);
                                  for (size_t q : g.control_qubits()) add(q);
                              },
                              [&](const QCircuit& c) {
                                  for (size_t q : c.qubits()) add(q);
                                  for (size_t q : c.control_qubits()) add(q);
                              }},
                   op);
    }
    qubit_register.cache_valid = true;
}

std::vector<size_t> QCircuit::qubits() const {
    // update_qubits_cache locks the same mutex again, which is why it is recursive. Holding it
    // across both steps keeps the list from changing between the update and the copy.
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    update_qubits_cache();
    // Own controls come first, then the cached qubits. Duplicates between the two parts are not
    // removed, and remap allows for them.
    std::vector<size_t> result = control_qubits();
    result.insert(result.end(), qubit_register.qubits.begin(), qubit_register.qubits.end());
    return result;
}

// Leaves out the circuit's own recorded controls, but controls carried by its operations are still
// in the list.
std::vector<size_t> QCircuit::target_qubits() const {
    std::lock_guard<std::recursive_mutex> guard(qubit_register.cache_mutex());
    update_qubits_cache();
    return qubit_register.qubits;
}

// ---------------------------------------------------------------- queries

std::vector<QCircuitOperation> QCircuit::materialized_operations() const {
    // Goes one level deep: a nested circuit receives the controls and dagger as records of its
    // own. dagger_in_place has already put the list in its final order, so the flags are applied
    // here without moving anything.
    std::vector<QCircuitOperation> ops = operations;
    if (control_scopes.empty() && dagger_segments.empty()) return ops;
    const auto per = controls_per_operation(*this);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (per[i]) add_controls(ops[i], *per[i]);
    }
    size_t start = 0;
    for (const auto& [length, flag] : dagger_segments) {
        if (flag) {
            // The second bound covers segments that reach past a list that has become shorter
            // since the last dagger.
            for (size_t i = start; i < start + length && i < ops.size(); ++i) toggle_dagger(ops[i]);
        }
        start += length;
    }
    return ops;
}

std::vector<QGate> QCircuit::gate_operations(bool two_qubit_only) const {
    std::vector<QGate> out;
    append_gates(*this, two_qubit_only, out);
    return out;
}

// Entry i belongs to gate i of the flattened list. A two-qubit gate with a target and a control is
// written with the target first.
std::vector<std::vector<size_t>> QCircuit::get_qubits_of_gates() const {
    std::vector<std::vector<size_t>> result;
    for (const QGate& g : gate_operations(false)) {
        const size_t n = g.qubits_num();
        if (n > 2) throw std::runtime_error("QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
        if (n == 2 && !g.m_target_qubits.empty() && !g.m_control_qubits.empty()) {
            result.push_back({g.m_target_qubits[0], g.m_control_qubits[0]});
        } else if (!g.m_target_qubits.empty() && g.m_control_qubits.empty()) {
            result.push_back(g.m_target_qubits);
        } else {
            result.push_back(g.qubits());
        }
    }
    return result;
}

// The layers hold positions in the flattened gate list, not qubit numbers.
std::vector<std::vector<size_t>> QCircuit::layers_of_gate() const {
    return Utils::seperate_into_different_layers(get_qubits_of_gates());
}

std::vector<LayerOfGates> QCircuit::layer_of_gate_with_single_double_gates_seperated() const {
    const auto flat = gate_operations(false);
    std::vector<std::vector<size_t>> lists;
    lists.reserve(flat.size());
    for (const QGate& g : flat) {
        if (g.qubits_num() > 2) {
            throw std::runtime_error("QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
        }
        if (g.qubits_num() == 2 && !g.m_target_qubits.empty() && !g.m_control_qubits.empty()) {
            lists.push_back({g.m_target_qubits[0], g.m_control_qubits[0]});
        } else {
            lists.push_back(g.qubits());
        }
    }
    std::vector<LayerOfGates> result;
    for (const auto& layer : Utils::seperate_into_different_layers(lists)) {
        LayerOfGates split;
        // pos indexes flat because lists received one entry per gate in the same order; leaving a
        // gate out there would shift the positions after it.
        for (size_t pos : layer) {
            (flat[pos].qubits_num() == 1 ? split.single_gates : split.double_gates).push_back(pos);
        }
        result.push_back(std::move(split));
    }
    return result;
}

// Each gate takes the level after the highest one among its qubits. Gates on {0}, {0, 1}, {2} and
// {1} get levels 1, 2, 1 and 3, so the depth is 3. With two_qubit_only the other gates are dropped
// first and push nothing back.
size_t QCircuit::depth(bool two_qubit_only) const {
    const auto flat = gate_operations(two_qubit_only);
    size_t highest = 0;
    for (const QGate& g : flat) {
        for (size_t q : g.qubits()) highest = std::max(highest, q);
    }
    // Indexed by qubit number, so its length follows the highest number in use, not how many
    // qubits there are.
    std::vector<size_t> level(flat.empty() ? 0 : highest + 1, 0);
    size_t result = 0;
    for (const QGate& g : flat) {
        const auto qs = g.qubits();
        size_t m = 0;
        for (size_t q : qs) m = std::max(m, level[q]);
        for (size_t q : qs) level[q] = m + 1;
        if (!qs.empty()) result = std::max(result, m + 1);
    }
    return result;
}

std::unordered_map<std::string, int> QCircuit::count_ops(bool two_qubit_only) const {
    std::unordered_map<std::string, int> counts;
    for (const QGate& g : gate_operations(two_qubit_only)) {
        // One C per control qubit goes before the name, so a gate named X with two controls is
        // counted under CCX.
        ++counts[std::string(g.m_control_qubits.size(), 'C') + g.name()];
    }
    return counts;
}

// Reads the stored gates without materializing them, so controls that are only recorded in a scope
// are not part of the width tested here.
int QCircuit::num_2q_gate() const {
    int count = 0;
    for (const auto& op : operations) {
        std::visit(detail::Overloaded{[&](const QGate& g) { count += g.qubits_num() == 2 ? 1 : 0; },
                              [&](const QCircuit& c) { count += c.num_2q_gate(); }},
                   op);
    }
    return count;
}

std::vector<std::vector<QProgOperation>> QCircuit::layers_of_operation(std::map<std::string, int> options) const {
    return OperationHandler::layers_of_operation(materialized_operations(), std::move(options));
}

// ---------------------------------------------------------------- remapping

QCircuit& QCircuit::remap(const std::vector<int>& new_qubits) {
    std::vector<size_t> used = qubits();
    std::sort(used.begin(), used.end());
    if (!used.empty() && new_qubits.size() < used.size()) VANTREL3_THROW("remap qubits size error.");
    // Extra entries beyond the used qubits are checked as well, and all of this happens before the
    // first index is rewritten.
    for (int q : new_qubits) {
        if (q < 0) throw std::invalid_argument("remap_qubits contains negative values.");
    }
    if (std::set<int>(new_qubits.begin(), new_qubits.end()).size() != new_qubits.size()) {
        throw std::invalid_argument("remap_qubits contains duplicate values.");
    }
    // The k-th smallest qubit (first occurrence) takes entry k.
    std::map<size_t, size_t> table;
    // Repeated qubits in used take up entries too: used = 1, 1, 3 with new_qubits = 4, 5, 6 maps 1
    // to 4 and 3 to 6, since emplace ignores the second 1.
    for (size_t k = 0; k < used.size(); ++k) table.emplace(used[k], static_cast<size_t>(new_qubits[k]));
    detail::remap_circuit_qubits(*this, [&table](size_t q) { return table.at(q); });
    return *this;
}

QCircuit& QCircuit::remap(std::initializer_list<int> new_qubits) { return remap(std::vector<int>(new_qubits)); }

QCircuit& QCircuit::remap(const std::map<size_t, size_t>& qubit_map) {
    // The map may be partial, as qubits without a key keep their number. That is why collisions
    // are checked against the qubits actually stored, before anything changes.
    std::set<size_t> used;
    detail::collect_circuit_qubits(*this, used);
    detail::check_remap_collisions(used, qubit_map);
    detail::remap_circuit_qubits(*this, [&qubit_map](size_t q) {
        auto it = qubit_map.find(q);
        return it == qubit_map.end() ? q : it->second;
    });
    return *this;
}

namespace detail {

// Each stored index passes through f once, so an exchange of 0 and 1 needs no temporary number.
// The recursion also marks each nested circuit stale.
void remap_circuit_qubits(QCircuit& circuit, const std::function<size_t(size_t)>& f) {
    for (auto& scope : circuit.control_scopes) {
        for (size_t& q : scope.second) q = f(q);
    }
    for (auto& op : circuit.operations) {
        std::visit(detail::Overloaded{[&](QGate& g) {
                                  for (size_t& q : g.m_target_qubits) q = f(q);
                                  for (size_t& q : g.m_control_qubits) q = f(q);
                              },
                              [&](QCircuit& nested) { remap_circuit_qubits(nested, f); }},
                   op);
    }
    mark_circuit_stale(circuit);
}

// Reads the stored numbers instead of qubits(), so a qubit that is merely declared in the register
// does not count as used.
void collect_circuit_qubits(const QCircuit& circuit, std::set<size_t>& used) {
    for (const auto& scope : circuit.control_scopes) used.insert(scope.second.begin(), scope.second.end());
    for (const auto& op : circuit.operations) {
        std::visit(detail::Overloaded{[&](const QGate& g) {
                                  used.insert(g.m_target_qubits.begin(), g.m_target_qubits.end());
                                  used.insert(g.m_control_qubits.begin(), g.m_control_qubits.end());
                              },
                              [&](const QCircuit& nested) { collect_circuit_qubits(nested, used); }},
                   op);
    }
}

// Two used qubits must not get the same number, and none may land on a used qubit that has no key.
// With 0 and 1 in use, mapping 0 to 1 alone is refused, while mapping 1 to 0 as well passes. Keys
// that are not in use are ignored.
void check_remap_collisions(const std::set<size_t>& used, const std::map<size_t, size_t>& map) {
    std::set<size_t> image;
    for (size_t q : used) {
        auto it = map.find(q);
        if (it == map.end()) continue;
        if (!image.insert(it->second).second) {
            throw std::invalid_argument("remap map contains duplicate bits: " + std::to_string(it->second));
        }
    }
    // This needs a second loop, because image is complete only after all used qubits have been
    // looked up.
    for (size_t q : used) {
        if (map.count(q) == 0 && image.count(q) != 0) {
            throw std::invalid_argument("remap map collides with a bit that stays in use: " + std::to_string(q));
        }
    }
}

void warn_oracle_not_written(const char* where) {
    std::cerr << "Warrning: \n"
              << "\t<Code Pos> " << where << "\n"
              << "\t<Note> The QGate is ORACLE, its matrix will not be show\n";
}

} // namespace detail

// ---------------------------------------------------------------- TarvikIR

std::string QCircuit::ir_str(size_t& max_qubit, unsigned int precision) const {
    const size_t n = operations.size();
    const auto per = controls_per_operation(*this);

    // Controls common to every operation go into one CONTROL block; a control
    // that only some operations carry is written on those operations.
    std::vector<size_t> common;
    if (n == 0) {
        // There is no last operation to read, so the recorded controls are taken and an empty
        // controlled circuit still gets its CONTROL block.
        common = control_qubits();
    } else if (per[n - 1]) {
        // The last list is contained in the earlier ones. If the last operation has no scope,
        // common stays empty and the controls are written on the operations that carry them.
        common = *per[n - 1];
    }

    auto write_qubit_list = [&](std::ostringstream& out, const std::vector<size_t>& qs) {
        for (size_t i = 0; i < qs.size(); ++i) {
            if (i) out << ",";
            out << "q[" << qs[i] << "]";
            max_qubit = std::max(max_qubit, qs[i]);
        }
    };

    // Operation k as written, daggered when `daggered` is set.
    auto write_operation = [&](std::ostringstream& out, size_t k, bool daggered) {
        // Taken as a copy, so the controls and dagger added for the text leave the circuit itself
        // unchanged.
        QCircuitOperation op = operations[k];
        if (per[k]) {
            std::vector<size_t> extra;
            for (size_t q : *per[k]) {
                if (!contains(common, q)) extra.push_back(q);
            }
            add_controls(op, extra);
        }
        if (daggered) toggle_dagger(op);
        std::visit(detail::Overloaded{[&](const QGate& g) {
                                  if (g.gate_type() == GateType::ORACLE) detail::warn_oracle_not_written("QCircuit");
                                  out << g.ir_str(max_qubit, precision);
                              },
                              [&](const QCircuit& c) { out << c.ir_str(max_qubit, precision); }},
                   op);
    };

    std::ostringstream out;
    if (!common.empty()) {
        out << "CONTROL ";
        write_qubit_list(out, common);
        out << "\n";
    }
    // The first operation decides the form for the whole list; a mixed list still comes out right
    // because each operation is written with its own dagger state.
    const bool dagger_block = n > 0 && is_dagger(0);
    if (dagger_block) {
        // A DAGGER block reads back as the dagger of the written sequence, so
        // it holds the operations in their order from before the dagger: the
        // stored list reversed, each daggered where its segment is not.
        out << "DAGGER\n";
        // With segments (2, true), (3, false), operations 4, 3 and 2 are written daggered, then 1
        // and 0 plain. Reading the block back reverses and flips them, which gives the stored
        // order and flags again.
        for (size_t k = n; k-- > 0;) write_operation(out, k, !is_dagger(k));
        out << "ENDDAGGER\n\n";
    } else {
        for (size_t k = 0; k < n; ++k) write_operation(out, k, is_dagger(k));
    }
    if (!common.empty()) out << "ENDCONTROL\n\n";
    return out.str();
}

std::string QCircuit::tarvikir(unsigned int precision) const {
    size_t max_qubit = 0;
    // The statements are built before the header because writing them finds max_qubit. A highest
    // index of 4 gives QINIT 5, and a circuit that names no qubit gets QINIT 1.
    const std::string statements = ir_str(max_qubit, precision);
    std::ostringstream out;
    out << "QINIT " << max_qubit + 1 << "\n"
        << "CREG 1\n"
        << statements;
    return out.str();
}

} // namespace Vantrel3

namespace Utils {

// Returns layers of positions into lists, where the lists of one layer share no index and a list
// never overtakes an earlier one it shares an index with. The lists {0}, {0, 1}, {1}, {2} give the
// layers [0, 3], [1], [2]: list 2 waits for list 1 although index 1 is still unused in the first
// pass.
template <class Index>
std::vector<std::vector<size_t>> seperate_into_different_layers(const std::vector<std::vector<Index>>& lists) {
    // The counters are kept per index in use, not up to the largest index: a
    // program may name bit 4254967297 and nothing near it.
    std::vector<size_t> used;
    for (const auto& list : lists)
        for (Index q : list) used.push_back(static_cast<size_t>(q));
    // lower_bound needs the sorted order, and removing repeats makes each position unique: indices
    // 3 and 4254967297 become 0 and 1.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    std::vector<std::vector<size_t>> dense(lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        for (Index q : lists[i])
            dense[i].push_back(static_cast<size_t>(
                std::lower_bound(used.begin(), used.end(), static_cast<size_t>(q)) - used.begin()));
    std::vector<size_t> counter(used.size(), 0);
    std::vector<bool> placed(lists.size(), false);
    // Lists without indices count as placed from the start and so appear in no layer.
    for (size_t i = 0; i < lists.size(); ++i) placed[i] = lists[i].empty();

    std::vector<std::vector<size_t>> layers;
    while (true) {
        std::fill(counter.begin(), counter.end(), 0);
        std::vector<size_t> layer;
        for (size_t i = 0; i < lists.size(); ++i) {
            if (placed[i]) continue;
            bool free = true;
            // The list is tested before its own counters go up, so an index repeated within one
            // list does not block it.
            for (size_t q : dense[i]) free = free && counter[q] == 0;
            if (free) layer.push_back(i);
            // Every unplaced list blocks the later ones on its qubits, placed
            // in this pass or not.
            for (size_t q : dense[i]) ++counter[q];
        }
        // The first unplaced list of a pass finds its counters at zero, so each pass places at
        // least one. An empty layer therefore means that nothing is left.
        if (layer.empty()) break;
        for (size_t i : layer) placed[i] = true;
        layers.push_back(std::move(layer));
    }
    return layers;
}

// The template body lives in this source file, so other source files can link only against index
// types instantiated here.
template std::vector<std::vector<size_t>> seperate_into_different_layers<size_t>(
    const std::vector<std::vector<size_t>>&);

} // namespace Utils
