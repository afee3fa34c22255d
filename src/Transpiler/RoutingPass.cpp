/*
 * Routes a circuit of one- and two-qubit gates onto a chip whose qubits are only partly coupled,
 * inserting SWAPs until the qubits of every two-qubit gate are neighbours. The outer operate
 * validates the circuit, builds per-qubit gate lists and hands them to sabre_mapping, which runs
 * the gates that are ready and otherwise picks the SWAP with the lowest cost. A circuit without a
 * layout goes through two competing trials, each with a forward and a reversed layout-only pass
 * before the forward pass that emits gates. The layout is both input and output, so those passes
 * must run in that order.
 */
#include "Transpiler/RoutingPass.h"

#include "Core/Utilities/Stop.h"
#include "Core/Utilities/ForkSafety.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace Vantrel3 {

namespace {

detail::ForkSafeMutex g_hook_mutex;
// Guarded by g_hook_mutex. While it holds a value, trial_seed hands out that same number on every
// call, so repeated shuffles of the same component come out alike.
std::optional<uint32_t> g_seed;
std::atomic<bool> g_deterministic{false};

uint32_t trial_seed() {
    {
        // The inner block ends the lock before the random device is opened, so the mutex covers
        // nothing but the read of g_seed.
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        if (g_seed) return *g_seed;
    }
    std::random_device device("default");
    return device();
}

// Shortest path by unit steps over adjacency lists: among equally short paths
// each node keeps the smallest-numbered predecessor, which is what the
// priority-queue search over the distance matrix yields.
std::vector<int> shortest_path(const std::vector<std::vector<int>>& adj, int from, int to) {
    const size_t n = adj.size();
    // An index outside the graph gives an empty path, the same answer as an unreachable target, so
    // callers have one case to test. When from equals to, the path is that single node.
    if (from < 0 || to < 0 || static_cast<size_t>(from) >= n || static_cast<size_t>(to) >= n) return {};
    std::vector<int> dist(n, INT_MAX);
    // Doubles as the search queue: head walks forward while new nodes are appended, so nodes are
    // expanded in order of distance. A node enters once, because its distance leaves INT_MAX at
    // the moment it is added.
    std::vector<int> order;
    order.reserve(n);
    dist[static_cast<size_t>(from)] = 0;
    order.push_back(from);
    for (size_t head = 0; head < order.size(); ++head) {
        const int x = order[head];
        for (int j : adj[static_cast<size_t>(x)])
            if (dist[static_cast<size_t>(j)] == INT_MAX) {
                dist[static_cast<size_t>(j)] = dist[static_cast<size_t>(x)] + 1;
                order.push_back(j);
            }
    }
    if (dist[static_cast<size_t>(to)] == INT_MAX) return {};
    std::vector<int> path{to};
    // Walks back from the target, one distance level per step. Neighbours of cur are read as its
    // possible predecessors, so adj must list a coupling in both directions; otherwise pred could
    // stay INT_MAX. With edges 0-1, 0-2, 1-3 and 2-3, the path from 0 to 3 finds 1 and 2 before
    // node 3, takes 1, and gives 0, 1, 3.
    for (int cur = to; cur != from;) {
        int pred = INT_MAX;
        for (int j : adj[static_cast<size_t>(cur)])
            if (dist[static_cast<size_t>(j)] == dist[static_cast<size_t>(cur)] - 1) pred = std::min(pred, j);
        cur = pred;
        path.push_back(cur);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace

namespace detail {
void set_routing_seed_for_testing(std::optional<uint32_t> seed) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_seed = seed;
}
// Read once per operate call, just before the trials start; when set, only trial 0 runs, on the
// calling thread, so the result does not depend on which thread finishes first.
void set_routing_deterministic_for_testing(bool deterministic) { g_deterministic = deterministic; }
} // namespace detail

// Works on a copy, with layout indexed by logical qubit. A qubit beyond the table keeps its
// number, but an entry of -1 would turn into a huge index, so the gate's qubits must be placed
// before this is called.
QGate remap_qgate(const QGate& gate, const std::vector<int>& layout) {
    QGate g(gate);
    for (size_t& q : g.m_target_qubits)
        if (q < layout.size()) q = static_cast<size_t>(static_cast<int64_t>(layout[q]));
    for (size_t& q : g.m_control_qubits)
        if (q < layout.size()) q = static_cast<size_t>(static_cast<int64_t>(layout[q]));
    return g;
}

// Attaches to each two-qubit gate the one-qubit gates waiting on its qubits since their previous
// two-qubit gate, so they can be emitted just before it. For gates on {0}, {0}, {0,1}, {1}, entry
// 2 becomes {0, 1}; gate 3 has no later two-qubit gate and appears in no entry, which leaves it
// for the caller to emit at the end.
std::vector<std::vector<size_t>> get_precessor_single_gates_map(const std::vector<std::vector<size_t>>& gate_qubits) {
    std::vector<std::vector<size_t>> result(gate_qubits.size());
    std::unordered_map<size_t, std::vector<size_t>> pending;
    for (size_t i = 0; i < gate_qubits.size(); ++i) {
        const auto& qs = gate_qubits[i];
        if (qs.size() == 2) {
            for (size_t q : qs) {
                auto it = pending.find(q);
                if (it == pending.end()) continue;
                result[i].insert(result[i].end(), it->second.begin(), it->second.end());
                // Dropping the entry keeps a one-qubit gate from being attached to a second
                // two-qubit gate and emitted twice.
                pending.erase(it);
            }
        } else if (qs.size() == 1) {
            pending[qs[0]].push_back(i);
        }
    }
    return result;
}

// Only entries equal to 1 count as edges, each of length one. The heap orders by distance and then
// by node number, and a node is updated only on a strict improvement, so the smallest-numbered
// predecessor wins among equal paths. A bad index or an unreachable target gives an empty path.
std::vector<int> dijkstra(const std::vector<std::vector<int>>& matrix, int from, int to) {
    const size_t n = matrix.size();
    if (from < 0 || static_cast<size_t>(from) >= n) return {};
    std::vector<int> distance(n, INT_MAX);
    std::vector<int> pred(n, -1);
    distance[static_cast<size_t>(from)] = 0;
    using Item = std::pair<int, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    heap.emplace(0, from);
    while (!heap.empty()) {
        const auto [d, u] = heap.top();
        heap.pop();
        // The heap has no way to lower a key, so an improved node is pushed again and its older,
        // longer entry is skipped here.
        if (distance[static_cast<size_t>(u)] < d) continue;
        const auto& row = matrix[static_cast<size_t>(u)];
        for (size_t j = 0; j < n && j < row.size(); ++j) {
            if (row[j] != 1) continue;
            if (distance[static_cast<size_t>(u)] + 1 < distance[j]) {
                distance[j] = distance[static_cast<size_t>(u)] + 1;
                pred[j] = u;
                heap.emplace(distance[j], static_cast<int>(j));
            }
        }
    }
    if (to == -1 || to < 0 || static_cast<size_t>(to) >= n || distance[static_cast<size_t>(to)] == INT_MAX) return {};
    std::vector<int> path;
    for (int cur = to; cur != -1; cur = pred[static_cast<size_t>(cur)]) path.push_back(cur);
    std::reverse(path.begin(), path.end());
    return path;
}

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
    throw std::runtime_error(
        "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is deprecated");
}

// Turns entries of the form {qubit, qubit, gate index} into one list per qubit holding (gate
// index, other qubit) in circuit order. The entry {0, 2, 5} puts (5, 2) in list 0 and (5, 0) in
// list 2, while list 1 exists but stays empty. A gate thus sits in two lists and is ready only
// once it heads both.
std::vector<std::list<std::pair<int, int>>> RoutingPass::get_q2_gates_layers_list(
    std::vector<std::vector<size_t>>& entries) const {
    std::vector<std::list<std::pair<int, int>>> lists;
    for (const auto& e : entries) {
        const size_t hi = std::max(e[0], e[1]);
        if (hi >= lists.size()) lists.resize(hi + 1);
        lists[e[0]].emplace_back(static_cast<int>(e[2]), static_cast<int>(e[1]));
        lists[e[1]].emplace_back(static_cast<int>(e[2]), static_cast<int>(e[0]));
    }
    return lists;
}

// Proposes the couplings that touch a chip qubit of a front gate, since a swap elsewhere cannot
// change a front distance. Partner links run both ways, so reading p from the entries reaches both
// ends of a gate. Results are appended, so the caller clears out first; the score is a placeholder
// until the cost functions fill it.
void RoutingPass::get_gate_swap_candidate_list(const std::vector<int>& partner,
                                               const std::vector<std::vector<int>>& adjacency,
                                               std::vector<ScoredSWAP>& out) const {
    for (size_t i = 0; i < partner.size(); ++i) {
        const int p = partner[i];
        if (p == -1 || static_cast<size_t>(p) >= adjacency.size()) continue;
        for (int n : adjacency[static_cast<size_t>(p)]) out.push_back(ScoredSWAP{p, n, 2147483647.0});
    }
}

namespace {
struct FrontDistances {
    int old_d = 0;
    int new_d = 0;
};
// Sums the distances that a swap of q1 and q2 would change, before and after. The qubit standing
// on q1 moves to q2, so its partner is then measured from q2, and the other way round. If q1 is 3
// away from its partner, q2 is 2 away from it and q2 has no partner, the result is old 3, new 2.
FrontDistances front_change(int q1, int q2, const std::vector<std::vector<int>>& d, const std::vector<int>& partner) {
    const int pa = static_cast<size_t>(q1) < partner.size() ? partner[static_cast<size_t>(q1)] : -1;
    const int pb = static_cast<size_t>(q2) < partner.size() ? partner[static_cast<size_t>(q2)] : -1;
    FrontDistances f;
    if (pa != -1) {
        f.old_d += d[static_cast<size_t>(q1)][static_cast<size_t>(pa)];
        f.new_d += d[static_cast<size_t>(q2)][static_cast<size_t>(pa)];
    }
    if (pb != -1) {
        f.old_d += d[static_cast<size_t>(q2)][static_cast<size_t>(pb)];
        f.new_d += d[static_cast<size_t>(q1)][static_cast<size_t>(pb)];
    }
    return f;
}
} // namespace

// Scores only the change in front distance, so a helpful swap is negative. The larger decay of the
// two qubits scales it, which means the factor moves away from 1 only when both have been swapped
// since the last reset: at 0.999 a gain of -1 becomes -0.999 and loses to a fresh pair.
double RoutingPass::basic_cost_function(int q1, int q2, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& partner, const std::vector<double>& decay) const {
    const FrontDistances f = front_change(q1, q2, distance, partner);
    return std::max(decay[static_cast<size_t>(q1)], decay[static_cast<size_t>(q2)]) *
           static_cast<double>(f.new_d - f.old_d);
}

// Adds a tenth of the upcoming gates' share to the average front distance after the swap. With
// front_distance 6, two front gates and a change of -1, the front part is 2.5; an unchanged
// extended distance of 12 over size 6 gives 2, so the score is 2.7. The size checks avoid dividing
// by zero when no further gates are waiting.
double RoutingPass::lookahead_cost_function(int q1, int q2, int front_size, int extended_size, int front_distance,
                                            int extended_distance, const std::vector<std::vector<int>>& distance,
                                            const std::vector<int>& partner,
                                            const std::vector<std::vector<int>>& extended) const {
    const FrontDistances f = front_change(q1, q2, distance, partner);
    double front = static_cast<double>(front_distance + f.new_d - f.old_d);
    if (front_size > 0) front /= front_size;
    int e_new = 0, e_old = 0;
    if (static_cast<size_t>(q1) < extended.size())
        for (int x : extended[static_cast<size_t>(q1)]) {
            e_new += distance[static_cast<size_t>(q2)][static_cast<size_t>(x)];
            e_old += distance[static_cast<size_t>(q1)][static_cast<size_t>(x)];
        }
    if (static_cast<size_t>(q2) < extended.size())
        for (int x : extended[static_cast<size_t>(q2)]) {
            e_new += distance[static_cast<size_t>(q1)][static_cast<size_t>(x)];
            e_old += distance[static_cast<size_t>(q2)][static_cast<size_t>(x)];
        }
    double ext = static_cast<double>(extended_distance + e_new - e_old);
    if (extended_size > 0) ext /= extended_size;
    // std::fma rounds once instead of twice, so replacing it with a plain multiply and add can
    // change the last bit and with it the choice between nearly equal swaps.
    return std::fma(0.1, ext, front);
}

double RoutingPass::decay_cost_function(int q1, int q2, int front_size, int extended_size, int front_distance,
                                        int extended_distance, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& partner, const std::vector<std::vector<int>>& extended,
                                        const std::vector<double>& decay) const {
    return std::max(decay[static_cast<size_t>(q1)], decay[static_cast<size_t>(q2)]) *
           lookahead_cost_function(q1, q2, front_size, extended_size, front_distance, extended_distance, distance,
                                   partner, extended);
}

void RoutingPass::reset_qubit_decay(std::vector<double>& decay) const { std::fill(decay.begin(), decay.end(), 1.0); }

// Gathers upcoming gates of the qubits that are in the front, and records them in extended by chip
// position. Front gates have already been taken off the lists, so the list heads are the gates
// that follow. The caller must clear extended beforehand, and of qubits only the size is used, as
// a bound on the logical indices. Returns half the summed distance, cut to an integer, and the
// number of gates met.
std::pair<int, int> RoutingPass::get_extended_set(const std::vector<std::list<std::pair<int, int>>>& lists,
                                                  const std::vector<int>& positions, const std::vector<int>& partner,
                                                  const std::vector<std::vector<int>>& distance,
                                                  std::vector<std::vector<int>>& extended,
                                                  const std::vector<size_t>& qubits) const {
    using Cursor = std::list<std::pair<int, int>>::const_iterator;
    std::vector<std::pair<size_t, Cursor>> active;
    for (size_t i = 0; i < qubits.size() && i < lists.size(); ++i) {
        if (lists[i].empty() || i >= positions.size()) continue;
        const int pos = positions[i];
        if (pos < 0 || static_cast<size_t>(pos) >= partner.size() || partner[static_cast<size_t>(pos)] == -1) continue;
        active.emplace_back(i, lists[i].begin());
    }
    int count = 0;
    int64_t sum = 0;
    while (true) {
        bool added = false;
        for (auto& [i, cur] : active) {
            if (cur == lists[i].end()) continue;
            const int p = cur->second;
            const int P = positions[static_cast<size_t>(p)];
            const int Q = positions[i];
            extended[static_cast<size_t>(P)].push_back(Q);
            extended[static_cast<size_t>(Q)].push_back(P);
            ++count;
            sum += distance[static_cast<size_t>(P)][static_cast<size_t>(Q)];
            ++cur;
            added = true;
        }
        // The limit is tested after a full round over the active qubits, so it can be passed: with
        // eight long lists the count goes 8, 16, 24 and stops there.
        if (!added || count > 19) break;
    }
    // A gate can be met from the lists of both its qubits and then adds its distance twice, hence
    // the half. The count is returned unhalved.
    return {static_cast<int>(static_cast<double>(sum) * 0.5), count};
}

// ---------------------------------------------------------------- the trial

namespace {

// Per-qubit lists and one-qubit gates of one section of the gate list (the
// gates between two barriers, or the whole list).
struct Section {
    std::vector<std::list<std::pair<int, int>>> lists;
    std::set<size_t> singles;
    std::vector<std::vector<size_t>> predecessors; // final mode
};

} // namespace

// Routes the whole gate list from the given layout and leaves the final layout in its place. With
// layout_only set it tracks positions but appends no gates. The gate lists and one-qubit set come
// by value because routing consumes them, while graph is only read, so two threads may share it.
// used_qubits must be sorted ascending, since its last element is taken as the largest.
DAGQCircuit RoutingPass::sabre_mapping(const std::vector<QGate>& gates,
                                       const std::vector<std::vector<size_t>>& gate_qubits,
                                       const std::vector<size_t>& used_qubits, const std::vector<size_t>& free_qubits,
                                       std::vector<std::list<std::pair<int, int>>> qubit_gates,
                                       std::set<size_t> single_gates, DAG& graph,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& heuristic, bool layout_only) const {
    // Only the shuffle for an empty layout draws from this generator; a pass that is given a
    // layout uses no random numbers.
    std::mt19937 rng(trial_seed());
    const std::vector<std::vector<int>>& dist = graph.m_dist_mat;
    const std::vector<std::vector<int>>& adj = graph.m_adj_mat;
    const std::set<int>& nodes = graph.m_nodes;
    if (layout.empty()) {
        std::vector<size_t> component = graph.m_largest_component;
        std::shuffle(component.begin(), component.end(), rng);
        for (size_t k = 0; k < used_qubits.size() && k < component.size(); ++k)
            layout[static_cast<int>(used_qubits[k])] = static_cast<int>(component[k]);
    }
    // Completion: every node hosts one logical label; free labels that the
    // layout already places are not placed twice.
    {
        std::set<int> hosting;
        for (const auto& [l, p] : layout) hosting.insert(p);
        size_t next_free = 0;
        // With nodes 0 to 4, used qubits 0 and 1 placed on 3 and 4, and free labels 2, 3 and 4,
        // this adds 2 on 0, 3 on 1 and 4 on 2. A layout left by an earlier pass already fills the
        // nodes, so nothing is added then.
        for (int node : nodes) {
            if (hosting.count(node)) continue;
            while (next_free < free_qubits.size() && layout.count(static_cast<int>(free_qubits[next_free])))
                ++next_free;
            if (next_free >= free_qubits.size())
                throw std::runtime_error("RoutingPass: the layout leaves more chip qubits empty than there are free qubits");
            layout[static_cast<int>(free_qubits[next_free++])] = node;
        }
    }
    DAGQCircuit result;
    // Node numbers need not be consecutive, so tables indexed by chip qubit are sized by the
    // largest number and not by the count.
    const size_t N = nodes.empty() ? 0 : static_cast<size_t>(*nodes.rbegin()) + 1;
    int largest_key = -1;
    for (const auto& [l, p] : layout) largest_key = std::max(largest_key, l);
    // position maps logical to chip qubit and occupant maps back. The two must stay inverse to
    // each other, so after this setup they are changed only through exchange.
    std::vector<int> position(static_cast<size_t>(largest_key + 1), -1);
    std::vector<int> occupant(std::max(N, adj.size()), -1);
    for (const auto& [l, p] : layout) {
        position[static_cast<size_t>(l)] = p;
        if (p >= 0 && static_cast<size_t>(p) < occupant.size()) occupant[static_cast<size_t>(p)] = l;
    }
    std::vector<double> decay(N, 1.0);
    std::vector<int> partner(N, -1);
    size_t largest_used = used_qubits.empty() ? 0 : used_qubits.back();
    std::vector<std::vector<int>> extended(std::max(adj.size(), largest_used) + 1);
    // The sign follows the sign of the scores. Distance averages are positive, so a factor above 1
    // makes a recently used pair dearer; the basic cost of a helpful swap is negative, so there
    // the factor has to drop below 1 to do the same.
    const double decay_step = (heuristic == "decay" || heuristic == "lookahead") ? 0.001 : -0.001;
    const size_t used_count = used_qubits.size();
    // Counts for each gate how many of its two qubits have reached it. Sections use separate gate
    // indices, so one table serves them all.
    std::vector<int> ready(gates.size(), 0);
    std::vector<ScoredSWAP> candidates;
    std::vector<std::pair<int, int>> swaps;
    swaps.reserve(used_count);

    auto pos_of = [&](int l) -> int {
        if (l < 0 || static_cast<size_t>(l) >= position.size() || position[static_cast<size_t>(l)] < 0)
            throw std::runtime_error(fmt::format("RoutingPass: logical qubit {} has no place in the layout", l));
        return position[static_cast<size_t>(l)];
    };
    auto exchange = [&](int p1, int p2) {
        const int l1 = occupant[static_cast<size_t>(p1)];
        const int l2 = occupant[static_cast<size_t>(p2)];
        if (l1 >= 0) position[static_cast<size_t>(l1)] = p2;
        if (l2 >= 0) position[static_cast<size_t>(l2)] = p1;
        std::swap(occupant[static_cast<size_t>(p1)], occupant[static_cast<size_t>(p2)]);
    };

    // Routes the two-qubit gates of one section; returns false when stopped.
    auto route = [&](Section& sec) -> bool {
        auto& lists = sec.lists;
        std::vector<std::tuple<int, int, int>> front;
        // Called for a qubit whose gate has just run. It counts the qubit's next gate as reached
        // once, and on the second count moves that gate from both lists to the front. A qubit is
        // therefore in at most one front gate at a time, which is what lets partner hold a single
        // entry per position.
        auto pop_ready = [&](int qubit) {
            auto& lq = lists[static_cast<size_t>(qubit)];
            if (lq.empty()) return;
            const auto [g2, p] = lq.front();
            if (++ready[static_cast<size_t>(g2)] == 2) {
                front.emplace_back(p, qubit, g2);
                lists[static_cast<size_t>(p)].pop_front();
                lq.pop_front();
            }
        };
        // Seeds the front with gates that head both lists. The gate that then becomes head is not
        // counted here; pop_ready does that after the current gate has run, and counting it twice
        // would release it too early.
        for (size_t q = 0; q < lists.size(); ++q) {
            if (lists[q].empty()) continue;
            const auto [g, p] = lists[q].front();
            if (++ready[static_cast<size_t>(g)] == 2) {
                front.emplace_back(p, static_cast<int>(q), g);
                lists[static_cast<size_t>(p)].pop_front();
                lists[q].pop_front();
            }
        }
        size_t decay_count = 0;
        std::vector<std::tuple<int, int, int>> executed, kept;
        while (!front.empty()) {
            if (stop.load()) return false;
            check_stop();
            executed.clear();
            kept.clear();
            for (const auto& entry : front) {
                const auto [a, b, g] = entry;
                const int pa = pos_of(a), pb = pos_of(b);
                if (dist[static_cast<size_t>(pb)][static_cast<size_t>(pa)] == 1) {
                    if (!layout_only) {
                        // The waiting one-qubit gates go out first, at the position their qubit
                        // has now. Erasing them from singles keeps the end of the section from
                        // emitting them again.
                        for (size_t s : sec.predecessors[static_cast<size_t>(g)]) {
                            result.append(remap_qgate(gates[s], position));
                            sec.singles.erase(s);
                        }
                        result.append(remap_qgate(gates[static_cast<size_t>(g)], position));
                    }
                    // Once a gate has run at these positions, the swaps that led here can no
                    // longer be undone, so the release step must not see them.
                    swaps.clear();
                    executed.push_back(entry);
                } else {
                    kept.push_back(entry);
                }
            }
            if (!executed.empty()) {
                front.swap(kept);
                // Successors are looked up only after the scan, because pop_ready appends to
                // front. The loop then restarts, so newly ready gates get a chance to run before
                // another swap is considered.
                for (const auto& [a, b, g] : executed) {
                    pop_ready(b);
                    pop_ready(a);
                }
                continue;
            }
            std::fill(partner.begin(), partner.end(), -1);
            for (auto& e : extended) e.clear();
            int front_distance = 0;
            for (const auto& [a, b, g] : front) {
                const int A = pos_of(a), B = pos_of(b);
                partner[static_cast<size_t>(B)] = A;
                partner[static_cast<size_t>(A)] = B;
                if (heuristic == "decay" || heuristic == "lookahead")
                    front_distance += dist[static_cast<size_t>(B)][static_cast<size_t>(A)];
            }
            candidates.clear();
            get_gate_swap_candidate_list(partner, adj, candidates);
            if (candidates.empty())
                throw std::runtime_error("RoutingPass: no swap can bring the front gates together (their qubits have no neighbours)");
            std::pair<int, int> ext{0, 0};
            if (heuristic == "lookahead" || heuristic == "decay") {
                std::vector<size_t> qubits(lists.size());
                ext = get_extended_set(lists, position, partner, dist, extended, qubits);
            }
            const int front_size = static_cast<int>(front.size());
            size_t best = 0;
            for (size_t c = 0; c < candidates.size(); ++c) {
                ScoredSWAP& s = candidates[c];
                if (heuristic == "lookahead")
                    s.score = lookahead_cost_function(s.q1, s.q2, front_size, ext.second, front_distance, ext.first,
                                                      dist, partner, extended);
                else if (heuristic == "decay")
                    s.score = decay_cost_function(s.q1, s.q2, front_size, ext.second, front_distance, ext.first, dist,
                                                  partner, extended, decay);
                else
                    s.score = basic_cost_function(s.q1, s.q2, dist, partner, decay);
                // Strictly less means the earliest candidate wins a tie, which keeps the choice
                // repeatable.
                if (s.score < candidates[best].score) best = c;
            }
            const int q1 = candidates[best].q1, q2 = candidates[best].q2;
            exchange(q1, q2);
            // The first five swaps raise the counter to 5 and the sixth clears the decay instead
            // of adding to it. Running a gate does not reset the counter.
            if (decay_count > 4) {
                reset_qubit_decay(decay);
                decay_count = 0;
            } else {
                decay[static_cast<size_t>(q1)] += decay_step;
                decay[static_cast<size_t>(q2)] += decay_step;
            }
            if (!layout_only) result.append(SWAP(static_cast<size_t>(q1), static_cast<size_t>(q2)));
            swaps.emplace_back(q1, q2);
            // As many swaps in a row as there are used qubits, with no gate run, counts as being
            // stuck. With four used qubits, the fourth such swap falls through to the release
            // below.
            if (swaps.size() < used_count) {
                ++decay_count;
                continue;
            }
            // Release: undo the swaps since the last gate, then walk the
            // qubits of every front gate together along a shortest path.
            if (!layout_only) {
                // Undoing in reverse order restores the exact positions from before the swaps.
                // remove_back takes off the right gates because nothing else has been appended
                // since swaps was last cleared. A layout-only pass keeps its exchanges and walks
                // on from there.
                for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
                    exchange(it->first, it->second);
                    result.remove_back();
                }
            }
            swaps.clear();
            for (const auto& [a, b, g] : front) {
                // Positions are looked up anew for each gate, as the walk for an earlier one may
                // have moved these qubits. No gate is emitted here either; the main loop tests the
                // distances again.
                const std::vector<int> path = shortest_path(adj, pos_of(b), pos_of(a));
                if (path.empty())
                    throw std::runtime_error(fmt::format(
                        "RoutingPass: logical qubits {} and {} sit on chip qubits without a path between them", b, a));
                // On a path of five nodes h is 2: the first loop moves b from path[0] to path[2],
                // and the second moves a from path[4] to path[3], leaving them side by side. With
                // three nodes h is 1 and the first loop alone is enough.
                const size_t L = path.size(), h = L / 2;
                for (size_t j = 0; j < h; ++j) {
                    if (!layout_only) result.append(SWAP(static_cast<size_t>(path[j]), static_cast<size_t>(path[j + 1])));
                    exchange(path[j], path[j + 1]);
                }
                if (h > 1)
                    for (size_t j = 0; j + 2 <= h; ++j) {
                        const int u = path[L - 1 - j], v = path[L - 2 - j];
                        if (!layout_only) result.append(SWAP(static_cast<size_t>(u), static_cast<size_t>(v)));
                        exchange(u, v);
                    }
            }
            reset_qubit_decay(decay);
            decay_count = 0;
        }
        // What is left has no later two-qubit gate in the section, so it belongs at the final
        // positions. In a circuit with barriers this also puts it ahead of the barrier that closes
        // the section.
        if (!layout_only)
            for (size_t s : sec.singles) result.append(remap_qgate(gates[s], position));
        return true;
    };

    // Barriers split the circuit into sections routed one after another, so
    // each barrier is emitted in order on the qubits where its own logical
    // qubits stand at that point. The layout-only passes ignore them.
    bool has_barrier = false;
    if (!layout_only)
        for (const QGate& g : gates)
            if (g.gate_type() == GateType::BARRIER) has_barrier = true;
    bool finished = true;
    if (!has_barrier) {
        Section sec{std::move(qubit_gates), std::move(single_gates), {}};
        if (!layout_only) sec.predecessors = get_precessor_single_gates_map(gate_qubits);
        finished = route(sec);
    } else {
        size_t begin = 0;
        // When the last gate is a barrier, begin equals the gate count and one empty section runs;
        // otherwise end + 1 steps past the count and the loop stops.
        while (finished && begin <= gates.size()) {
            size_t end = begin;
            while (end < gates.size() && gates[end].gate_type() != GateType::BARRIER) ++end;
            std::vector<std::vector<size_t>> entries;
            // Sized for the whole circuit and left empty outside the section, so gate indices stay
            // global while no one-qubit gate is attached to a gate across a barrier.
            std::vector<std::vector<size_t>> section_qubits(gates.size());
            Section sec;
            for (size_t i = begin; i < end; ++i) {
                section_qubits[i] = gate_qubits[i];
                if (gate_qubits[i].size() == 2) entries.push_back({gate_qubits[i][0], gate_qubits[i][1], i});
                if (single_gates.count(i)) sec.singles.insert(i);
            }
            sec.lists = get_q2_gates_layers_list(entries);
            sec.predecessors = get_precessor_single_gates_map(section_qubits);
            finished = route(sec);
            if (!finished) break;
            if (end < gates.size()) result.append(remap_qgate(gates[end], position));
            begin = end + 1;
        }
    }
    // A stopped pass returns a partial circuit and does not write its swaps back to layout, so the
    // caller has to check its flags before using either.
    if (!finished) return result;
    layout.clear();
    for (size_t l = 0; l < position.size(); ++l)
        if (position[l] != -1) layout[static_cast<int>(l)] = position[l];
    return result;
}

// ---------------------------------------------------------------- operate

void RoutingPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const {
    if (m_skip) return;
    // An empty coupling graph (no topology) means no routing for this call.
    if (param.coupling_graph.m_nodes.empty()) return;
    std::unordered_map<int, int> mapping = circuit.m_mapping;
    DAG graph = param.coupling_graph;
    const std::vector<QGate> gates = circuit.gate_list();

    // A circuit marked as mapped is only relabelled, without any swaps. The check of all gates
    // comes first, so a missing qubit throws while circuit is still untouched.
    if (circuit.m_is_mapped && !mapping.empty()) {
        int largest = -1;
        for (const auto& [l, p] : mapping) largest = std::max(largest, l);
        std::vector<int> table(static_cast<size_t>(largest + 1), -1);
        for (const auto& [l, p] : mapping) table[static_cast<size_t>(l)] = p;
        for (const QGate& g : gates)
            for (size_t q : g.qubits())
                if (q >= table.size() || table[q] == -1)
                    throw std::runtime_error(fmt::format("RoutingPass: logical qubit {} has no place in the layout", q));
        DAGQCircuit relabelled;
        relabelled.m_node_table.reserve(gates.size());
        for (const QGate& g : gates) relabelled.append(remap_qgate(g, table));
        circuit = std::move(relabelled);
        circuit.m_mapping = mapping;
        return;
    }

    std::set<size_t> used_set;
    // Barrier qubits count as used too, so they get a place in the layout and can be remapped
    // later. The set also yields them in ascending order, as sabre_mapping requires.
    for (const QGate& g : gates)
        for (size_t q : g.qubits()) used_set.insert(q);
    std::vector<size_t> used(used_set.begin(), used_set.end());
    std::vector<size_t> free_qubits;
    for (int node : graph.m_nodes)
        if (!used_set.count(static_cast<size_t>(node))) free_qubits.push_back(static_cast<size_t>(node));
    if (graph.m_largest_component.size() < used.size())
        throw std::runtime_error(fmt::format("Your circuit contains {} qubits that exceed the topology's range {}",
                                             used.size(), graph.m_largest_component.size()));
    const size_t n = gates.size();
    std::vector<QGate> reversed(gates.rbegin(), gates.rend());
    std::vector<std::vector<size_t>> fwd_qubits(n), rev_qubits(n), fwd_entries, rev_entries;
    std::set<size_t> singles;
    for (size_t i = 0; i < n; ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            const QGate& g = pass == 0 ? gates[i] : reversed[i];
            // A barrier keeps an empty qubit list and enters no gate list, so it may span many
            // qubits without reaching the size check below.
            if (g.gate_type() == GateType::BARRIER) continue;
            const size_t k = g.qubits_num();
            if (k == 2) {
                const auto q = g.qubits();
                (pass == 0 ? fwd_entries : rev_entries).push_back({q[0], q[1], i});
                (pass == 0 ? fwd_qubits : rev_qubits)[i] = q;
            } else if (k == 1) {
                (pass == 0 ? fwd_qubits : rev_qubits)[i] = g.qubits();
                // Only the emitting pass reads the one-qubit set, and that pass runs forward, so
                // no set is built for the reversed order.
                if (pass == 0) singles.insert(i);
            } else {
                throw std::runtime_error("You must send single/double quantum gates into this pass");
            }
        }
    }
    const auto fwd_lists = get_q2_gates_layers_list(fwd_entries);
    const auto rev_lists = get_q2_gates_layers_list(rev_entries);
    const std::string& heuristic = param.option3;

    if (!mapping.empty()) {
        // A caller's layout: every used qubit needs a place of its own on the
        // chip, and interacting qubits must be able to meet.
        std::set<int> places;
        for (const auto& [l, p] : mapping) {
            if (!graph.m_nodes.count(p))
                throw std::runtime_error(fmt::format("RoutingPass: logical qubit {} is mapped to {}, which is not a chip qubit", l, p));
            if (!places.insert(p).second)
                throw std::runtime_error(fmt::format("RoutingPass: chip qubit {} holds more than one logical qubit", p));
        }
        for (size_t q : used)
            if (!mapping.count(static_cast<int>(q)))
                throw std::runtime_error(fmt::format("RoutingPass: logical qubit {} has no place in the layout", q));
        // Swaps move along couplings, so qubits with no path between them could never become
        // neighbours, and their INT_MAX distance would overflow the cost sums.
        for (const auto& e : fwd_entries) {
            const int a = mapping.at(static_cast<int>(e[0])), b = mapping.at(static_cast<int>(e[1]));
            if (graph.m_dist_mat[static_cast<size_t>(a)][static_cast<size_t>(b)] == INT_MAX)
                throw std::runtime_error(fmt::format(
                    "RoutingPass: logical qubits {} and {} are mapped to chip qubits {} and {}, which no path joins",
                    e[0], e[1], a, b));
        }
        // Nothing raises this flag, so the single pass is not cut short through it. mapping is
        // updated in place and stored only after routing has succeeded.
        std::atomic<bool> stop{false};
        DAGQCircuit routed = sabre_mapping(gates, fwd_qubits, used, free_qubits, fwd_lists, singles, graph, mapping,
                                           stop, heuristic, false);
        circuit = std::move(routed);
        circuit.m_mapping = mapping;
        return;
    }

    // The trials start from opposite orders. With used qubits 0, 1, 2 and component 4, 5, 6, trial
    // 0 begins with 0 on 4, 1 on 5 and 2 on 6, and trial 1 with 0 on 6, 1 on 5 and 2 on 4.
    std::vector<std::unordered_map<int, int>> layouts(2);
    for (size_t k = 0; k < used.size(); ++k) {
        layouts[0][static_cast<int>(used[k])] = static_cast<int>(graph.m_largest_component[k]);
        layouts[1][static_cast<int>(used[used.size() - 1 - k])] = static_cast<int>(graph.m_largest_component[k]);
    }
    std::vector<std::atomic<bool>> stops(2);
    std::atomic<bool> done{false};
    std::mutex result_mutex;
    std::optional<std::pair<DAGQCircuit, int>> winner;
    std::vector<std::exception_ptr> errors(2);
    // The trials stop with the call that started them.
    const StopPoint caller = current_stop_point();

    auto worker = [&](int trial) {
        const StopPointScope answer_to_caller(caller);
        try {
            auto& layout = layouts[static_cast<size_t>(trial)];
            auto& my_stop = stops[static_cast<size_t>(trial)];
            if (done.load()) return;
            // The forward pass ends with a layout suited to the last gates. The reversed pass
            // starts there and ends with one suited to the first gates, which is where the
            // emitting pass begins. Between passes done is checked, since a pass that was stopped
            // leaves a layout not worth using.
            sabre_mapping(gates, fwd_qubits, used, free_qubits, fwd_lists, singles, graph, layout, my_stop, heuristic,
                          true);
            if (done.load()) return;
            sabre_mapping(reversed, rev_qubits, used, free_qubits, rev_lists, singles, graph, layout, my_stop,
                          heuristic, true);
            if (done.load()) return;
            DAGQCircuit routed = sabre_mapping(gates, fwd_qubits, used, free_qubits, fwd_lists, singles, graph, layout,
                                               my_stop, heuristic, false);
            if (my_stop.load()) return; // cut short: the other trial won
            // The exchange lets exactly one trial through even if both finish together. done is
            // raised before the stop flags, so a trial whose layout pass is cut short finds it set
            // and leaves.
            if (!done.exchange(true)) {
                {
                    std::lock_guard<std::mutex> lock(result_mutex);
                    winner.emplace(std::move(routed), trial);
                }
                for (size_t k = 0; k < stops.size(); ++k)
                    if (static_cast<int>(k) != trial) stops[k].store(true);
            }
        } catch (...) {
            // An exception leaving a thread function would end the process, so it is kept here, in
            // a slot only this trial writes, until after the joins.
            errors[static_cast<size_t>(trial)] = std::current_exception();
            // A failed trial cannot win; let the other one finish.
        }
    };
    if (g_deterministic.load()) {
        worker(0);
    } else {
        std::thread t0(worker, 0);
        std::thread t1(worker, 1);
        t0.join();
        t1.join();
    }
    // An error counts only when no trial won; if both failed, the one from trial 0 is rethrown.
    // circuit has not been changed at this point, so a failed call leaves it as it was.
    if (!winner) {
        for (auto& e : errors)
            if (e) std::rethrow_exception(e);
        throw std::runtime_error("RoutingPass: no routing trial finished");
    }
    const int trial = winner->second;
    circuit = std::move(winner->first);
    // The stored layout is the one after the last swap, and it includes the free labels that were
    // placed on otherwise empty chip qubits.
    circuit.m_mapping = layouts[static_cast<size_t>(trial)];
}

} // namespace Vantrel3
