/*
 * Models the couplings between qubits as an undirected graph, and computes hop distances, the
 * largest connected component and a placement of a smaller pattern on the graph by backtracking.
 * Node numbers serve directly as table indices. generate_adj_mat() has to run before the component
 * and pattern searches, which read the neighbour lists it fills, while dijkstra() builds its own
 * from the edges. A free function produces edge lists for named shapes. The time limit of the
 * pattern search is shared by all graphs in the process.
 */
#include "Transpiler/CouplingGraph.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <iostream>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

#include "Transpiler/TranspilationParameter.h"

namespace Vantrel3 {

namespace {
// This is 2 ms. The value is atomic so that it can be changed while another thread searches; zero
// or less turns the limit off.
std::atomic<int64_t> g_vf2_limit_ns{2'000'000};
} // namespace

namespace detail {
void set_vf2_time_limit_for_testing(std::chrono::nanoseconds limit) { g_vf2_limit_ns = limit.count(); }
} // namespace detail

DAG::DAG(const std::vector<std::vector<int>>& edges) : m_edges(edges) {
    for (const auto& e : m_edges) {
        if (e.size() >= 1) m_nodes.insert(e[0]);
        if (e.size() >= 2) m_nodes.insert(e[1]);
    }
}

void DAG::generate_adj_mat() {
    m_adj_mat.clear();
    if (m_nodes.empty()) return;
    check_topology_edges(m_edges);
    // The table reaches to the largest node number, so edges {0,1} and {1,5} give six lists, of
    // which 2 to 4 stay empty.
    m_adj_mat.assign(static_cast<size_t>(*m_nodes.rbegin()) + 1, {});
    for (const auto& e : m_edges) {
        m_adj_mat[static_cast<size_t>(e[0])].push_back(e[1]);
        m_adj_mat[static_cast<size_t>(e[1])].push_back(e[0]);
    }
}

// Unit weights: a breadth-first search per source gives the same hop counts
// as the priority-queue search, in time linear in the edges per source.
void DAG::dijkstra() {
    m_dist_mat.clear();
    if (m_nodes.empty()) return;
    check_topology_edges(m_edges);
    const size_t n = static_cast<size_t>(*m_nodes.rbegin()) + 1;
    std::vector<std::vector<int>> adj(n);
    for (const auto& e : m_edges) {
        adj[static_cast<size_t>(e[0])].push_back(e[1]);
        adj[static_cast<size_t>(e[1])].push_back(e[0]);
    }
    m_dist_mat.assign(n, std::vector<int>(n, INT_MAX));
    // A node enters the queue once per source, when its distance is first set, so n slots are
    // enough. Nodes out of reach keep INT_MAX, which callers must not add to.
    std::vector<int> queue(n);
    for (size_t s = 0; s < n; ++s) {
        std::vector<int>& dist = m_dist_mat[s];
        dist[s] = 0;
        size_t head = 0, tail = 0;
        queue[tail++] = static_cast<int>(s);
        while (head < tail) {
            const int x = queue[head++];
            for (int j : adj[static_cast<size_t>(x)])
                if (dist[static_cast<size_t>(j)] == INT_MAX) {
                    dist[static_cast<size_t>(j)] = dist[static_cast<size_t>(x)] + 1;
                    queue[tail++] = j;
                }
        }
    }
}

void DAG::largest_connected_component() {
    const size_t count = m_adj_mat.size();
    if (count == 0) return;
    std::vector<bool> visited(count, false);
    std::vector<size_t> best;
    std::vector<size_t> component;
    // Iterative preorder with the recursive visit's neighbour order.
    std::vector<std::pair<size_t, size_t>> stack;
    for (size_t i = 0; i < count; ++i) {
        if (visited[i]) continue;
        visited[i] = true;
        component.assign(1, i);
        stack.assign(1, {i, 0});
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto& nbrs = m_adj_mat[node];
            if (next >= nbrs.size()) {
                stack.pop_back();
                continue;
            }
            // next is advanced through its reference before emplace_back() below, which may
            // reallocate the stack and invalidate the reference.
            const size_t w = static_cast<size_t>(nbrs[next++]);
            if (visited[w]) continue;
            visited[w] = true;
            component.push_back(w);
            stack.emplace_back(w, 0);
        }
        // The strict comparison keeps the component found first, the one with the lowest starting
        // node, on a tie.
        if (component.size() > best.size()) best = component;
    }
    m_largest_component = best;
}

std::optional<std::unordered_map<int, int>> DAG::vf2_subgraph_isomorphism(const std::vector<std::set<int>>& pattern) {
    MatchState state;
    state.mapping.assign(pattern.size(), -1);
    state.used.assign(m_adj_mat.size(), false);
    m_vf2_start_time = std::chrono::system_clock::now();
    return vf2_match(pattern, state, 0);
}

std::optional<std::unordered_map<int, int>> DAG::vf2_match(const std::vector<std::set<int>>& pattern, MatchState& state,
                                                           int depth) {
    const int64_t limit = g_vf2_limit_ns.load();
    // The clock is read on entry to each level, before the test for a full mapping, so a mapping
    // completed after the deadline is dropped. An empty result therefore means either no match or
    // no time left.
    if (limit > 0 && std::chrono::system_clock::now() - m_vf2_start_time >= std::chrono::nanoseconds(limit))
        return std::nullopt;
    if (static_cast<size_t>(depth) == pattern.size()) {
        std::unordered_map<int, int> result;
        for (size_t p = 0; p < pattern.size(); ++p) result.emplace(static_cast<int>(p), state.mapping[p]);
        return result;
    }
    int u = -1;
    for (size_t p = 0; p < state.mapping.size(); ++p)
        if (state.mapping[p] == -1) {
            u = static_cast<int>(p);
            break;
        }
    if (m_adj_mat.empty() || u < 0) return std::nullopt;
    if (state.used.size() < m_adj_mat.size()) state.used.resize(m_adj_mat.size(), false);
    for (size_t g = 0; g < m_adj_mat.size(); ++g) {
        if (state.used[g]) continue;
        if (!is_feasible(u, static_cast<int>(g), pattern, state)) continue;
        state.mapping[static_cast<size_t>(u)] = static_cast<int>(g);
        state.used[g] = true;
        auto r = vf2_match(pattern, state, depth + 1);
        if (r) return r;
        // Undoing both marks restores the state for the next candidate; on success they stay,
        // since the state is discarded.
        state.mapping[static_cast<size_t>(u)] = -1;
        state.used[g] = false;
    }
    return std::nullopt;
}

// Tests pattern node u on graph node g against the neighbours of u placed so far; the others are
// tested at their own turn, so the pattern must list each edge at both ends. Extra graph edges are
// allowed. A pattern node without neighbours is refused, and with it the whole pattern.
bool DAG::is_feasible(int u, int g, const std::vector<std::set<int>>& pattern, const MatchState& state) const {
    const auto& pu = pattern[static_cast<size_t>(u)];
    if (pu.empty()) return false;
    const auto& adj = m_adj_mat[static_cast<size_t>(g)];
    if (adj.size() < pu.size()) return false;
    for (int w : pu) {
        const int image = state.mapping[static_cast<size_t>(w)];
        if (image == -1) continue;
        if (std::find(adj.begin(), adj.end(), image) == adj.end()) return false;
    }
    return true;
}

std::vector<std::vector<int>> generate_topology(int n, const std::string& type) {
    std::vector<std::vector<int>> edges;
    // The largest index the shape would name; the coupling graph takes none
    // above max_topology_qubit, so such a shape is refused before it is built.
    int64_t largest = -1;
    if (type == "all-to-all" || type == "linear") {
        largest = int64_t{n} - 1;
    } else if (type == "square" && n > 0) {
        // 64-bit arithmetic is needed: for n = 2147483647 the side is 46341, and its square no
        // longer fits an int.
        const int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(n))) + 1;
        largest = side * side - 1;
    }
    if (largest > max_topology_qubit)
        throw std::runtime_error("generate_topology: " + std::to_string(n) + " qubits of type \"" + type +
                                 "\" would name qubit indices up to " + std::to_string(largest) + "; indices above " +
                                 std::to_string(max_topology_qubit) + " are not supported");
    if (type == "all-to-all") {
        for (int i = 0; i + 1 < n; ++i)
            for (int j = i + 1; j < n; ++j) edges.push_back({i, j});
    } else if (type == "square") {
        if (n <= 0) return edges;
        const int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
        const int w = s + 1;
        // Nodes are numbered row by row, and each edge is written once, to the right or downwards.
        // For n = 5, s is 2 and w is 3, a 3 by 3 grid in which node 4 links to 5 and 7.
        for (int r = 0; r <= s; ++r)
            for (int c = 0; c <= s; ++c) {
                const int node = r * w + c;
                if (c < s) edges.push_back({node, node + 1});
                if (r < s) edges.push_back({node, node + w});
            }
    } else if (type == "linear") {
        for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
    } else {
        // An unknown name is reported on stderr and yields an empty list, not an exception.
        std::cerr << "Unknown topology type: " << type << std::endl;
    }
    return edges;
}

} // namespace Vantrel3
