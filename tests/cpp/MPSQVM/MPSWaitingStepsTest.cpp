// Unitary gates on neighbouring sites wait, on more than one thread, and run
// a layer at a time on the team: the result must be the one-by-one result,
// and everything that reads the chain must see them done.
#include "MPSTestSupport.h"

#include <omp.h>

#include <functional>

using namespace mps_test;

namespace {

// Sets the calling thread's team size for one scope.
class Threads {
public:
    explicit Threads(int n) : m_saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(m_saved); }

private:
    int m_saved;
};

// A dense gate on qubits a and b: `dense` over the sorted targets, bit j of
// its index being the j-th smaller qubit (the CPU state's reading).
PreparedGate<double> dense2(size_t a, size_t b, const MPSMatrix& dense) {
    PreparedGate<double> g;
    g.kernel = GateKernel::Dense;
    g.k = 2;
    g.qubits[0] = uint32_t(std::min(a, b));
    g.qubits[1] = uint32_t(std::max(a, b));
    g.order[0] = a < b ? 0 : 1;
    g.order[1] = a < b ? 1 : 0;
    const cvec flat = to_list(dense);
    std::copy(flat.begin(), flat.end(), g.m.begin());
    return g;
}

struct Gate {
    size_t a, b;
    MPSMatrix u;
};

// `layers` brickwork layers of random unitaries, in both qubit orders.
std::vector<Gate> brickwork(std::mt19937_64& rng, size_t n, size_t layers) {
    std::vector<Gate> gates;
    for (size_t layer = 0; layer < layers; ++layer)
        for (size_t q = layer % 2; q + 1 < n; q += 2) {
            const bool flip = rng() % 2 == 0;
            gates.push_back({flip ? q + 1 : q, flip ? q : q + 1, random_unitary(rng, 4)});
        }
    return gates;
}

void apply_all(QStateMPS& s, const std::vector<Gate>& gates) {
    for (const Gate& g : gates) s.apply(dense2(g.a, g.b, g.u));
}

void apply_all(QStateCPU<double>& s, const std::vector<Gate>& gates) {
    for (const Gate& g : gates) {
        std::vector<size_t> t{std::min(g.a, g.b), std::max(g.a, g.b)};
        cvec m = to_list(g.u);
        s.apply_control_gate(t, {}, m, false);
    }
}

} // namespace

TEST(MPSWaitingSteps, LayersOnTheTeamGiveTheOneByOneResult) {
    // Twelve qubits from a random state: the middle bonds reach 64, so the
    // later layers are large enough to run on the team.
    std::mt19937_64 rng(41);
    const size_t n = 12;
    const cvec init = random_state(rng, n);
    const std::vector<Gate> gates = brickwork(rng, n, 5);
    Pair ref(n, init);
    apply_all(ref.cpu, gates);
    QStateMPS alone;
    {
        Threads one(1);
        alone.init_state(n, init);
        apply_all(alone, gates);
    }
    for (int threads : {2, 4}) {
        Threads team(threads);
        QStateMPS s;
        s.init_state(n, init);
        apply_all(s, gates);
        const cvec v = s.get_state_vector();
        EXPECT_LT(max_diff(v, ref.cpu.m_state), 1e-10) << threads;
        // Each step reads only its own sites and the outer bonds, which no
        // other step of its layer writes: the bonds are the one-by-one
        // bonds, to rounding (the library's threads may sum in another order).
        EXPECT_LT(max_diff(v, alone.get_state_vector()), 1e-13) << threads;
        EXPECT_NEAR(s.discarded_weight(), alone.discarded_weight(), 1e-20) << threads;
        ASSERT_EQ(s.lambdas.size(), alone.lambdas.size());
        for (size_t b = 0; b < s.lambdas.size(); ++b) {
            ASSERT_EQ(s.lambdas[b].size(), alone.lambdas[b].size()) << b;
            EXPECT_LT((s.lambdas[b] - alone.lambdas[b]).cwiseAbs().maxCoeff(), 1e-13) << b;
        }
    }
}

TEST(MPSWaitingSteps, EveryReaderSeesTheWaitingGates) {
    // One layer waits on the team state; each reader must give what it
    // gives on the state that ran the layer gate by gate.
    std::mt19937_64 rng(42);
    const size_t n = 6;
    const cvec init = random_state(rng, n);
    const std::vector<Gate> first = brickwork(rng, n, 2);
    std::vector<Gate> layer = brickwork(rng, n, 1);
    const MPSMatrix x = (MPSMatrix(2, 2) << 0, 1, 1, 0).finished();
    using Reader = std::function<cvec(QStateMPS&)>;
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"copy", [](QStateMPS& s) { return QStateMPS(s).get_state_vector(); }},
        {"init_state from another",
         [](QStateMPS& s) {
             QStateMPS c;
             c.init_state(s);
             return c.get_state_vector();
         }},
        {"inner product", [&](QStateMPS& s) { return cvec{s.inner_product(s), s.squared_norm()}; }},
        {"<Z> of a waiting qubit", [](QStateMPS& s) { return cvec{s.expectation_value_pauli({1})}; }},
        {"probabilities",
         [](QStateMPS& s) {
             std::vector<size_t> q{0, 3};
             std::vector<double> p;
             s.pmeasure(q, p);
             return cvec(p.begin(), p.end());
         }},
        {"amplitude by index", [](QStateMPS& s) { return cvec{s.pmeasure_dec_index("37")}; }},
        {"density matrix", [](QStateMPS& s) { return to_list(s.density_matrix({2, 3})); }},
        {"bonds and cut weight",
         [](QStateMPS& s) {
             return cvec{double(s.max_bond_dimension()), s.discarded_weight(), double(s.lambdas[2].size())};
         }},
        // Gates after the waiting ones: a one-qubit gate on a waiting site,
        // a gate that moves qubits, a gate on the waiting pair again.
        {"X on a waiting site",
         [&](QStateMPS& s) {
             MPSMatrix m = x;
             s.execute_one_qubit_gate(2, m);
             return s.get_state_vector();
         }},
        {"distant gate",
         [&](QStateMPS& s) {
             s.apply(dense2(5, 0, layer[0].u));
             return s.get_state_vector();
         }},
        {"the same pair again",
         [&](QStateMPS& s) {
             s.apply(dense2(layer[0].a, layer[0].b, layer[1].u));
             return s.get_state_vector();
         }},
    };
    for (const auto& [name, read] : readers) {
        QStateMPS alone, team;
        {
            Threads one(1);
            alone.init_state(n, init);
            apply_all(alone, first);
            apply_all(alone, layer);
        }
        const cvec want = read(alone);
        Threads four(4);
        team.init_state(n, init);
        apply_all(team, first);
        apply_all(team, layer);
        EXPECT_LT(max_diff(read(team), want), 1e-12) << name;
    }
}

TEST(MPSWaitingSteps, ARebuiltChainForgetsTheWaitingGates) {
    std::mt19937_64 rng(43);
    const size_t n = 4;
    const cvec init = random_state(rng, n);
    Threads four(4);
    QStateMPS s;
    s.init_state(n, {});
    apply_all(s, brickwork(rng, n, 1));
    // A new start replaces the chain: nothing that waited may act on it.
    s.init_state(n, init);
    EXPECT_LT(max_diff(s.get_state_vector(), init), 1e-12);
    apply_all(s, brickwork(rng, n, 1));
    s.restart(n);
    EXPECT_LT(max_diff(s.get_state_vector(), init), 1e-12);
}
