// The rule store, its scoring and the depth-first rule search.
#include "Transpiler/EquivalenceLibrary.h"

#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

namespace Vantrel3 {

using RulePtr = std::vector<QGate> (*)(const QGate&);

// XOR does not depend on order, which matters because two equal sets may list their members
// differently. Different sets can collide: codes 1 and 2 give 3, the same as a set holding just 3,
// so LibraryNodeEqual has the final word. The empty set hashes to 0.
size_t Hasher::operator()(const std::unordered_set<GateType>& node) const {
    uint64_t h = 0;
    for (GateType k : node) h ^= static_cast<uint64_t>(static_cast<int64_t>(k));
    return static_cast<size_t>(h);
}

// A set holds no duplicates, so equal sizes plus each member of a being found in b is enough to
// prove equality.
bool LibraryNodeEqual::operator()(const std::unordered_set<GateType>& a, const std::unordered_set<GateType>& b) const {
    if (a.size() != b.size()) return false;
    for (GateType k : a)
        if (!b.count(k)) return false;
    return true;
}

std::string translation_kind_name(GateType kind) {
    // A one-control code is named after the kind it controls: CY, CRX ... and C14.
    if (gate_has(kind, kControlledForm)) return "C" + translation_kind_name(gate_info(kind).partner);
    const int k = static_cast<int>(kind);
    auto it = gate_type_name_map.find(kind);
    // A kind without an entry in the name map is shown by its number, so error messages still
    // identify it.
    if (it != gate_type_name_map.end()) return it->second;
    return std::to_string(k);
}

namespace {
[[noreturn]] void empty_rule(GateType source) {
    // An empty rule would raise bad_function_call from a worker: name the kind.
    throw std::runtime_error("the translation rule registered for gate type " + translation_kind_name(source) +
                             " is empty");
}
} // namespace

// Makes one pass and leaves the input as it was. Replacement gates take the place of the gate they
// came from, so program order holds. Gates of the source kind that the rule itself emits are not
// translated again by this step.
std::vector<QGate> ChainStep::operator()(const std::vector<QGate>& in) const {
    std::vector<QGate> out;
    out.reserve(in.size() * 3);
    for (const QGate& g : in) {
        if (g.gate_type() == source) {
            if (!rule) empty_rule(source);
            std::vector<QGate> r = rule(g);
            for (QGate& x : r) out.push_back(std::move(x));
        } else {
            out.push_back(g);
        }
    }
    return out;
}

// In-place form of the operator above. The first scan lets a list without the source kind return
// with no allocation or moves. Gates are moved out as the loop goes, so after a rule throws the
// list must not be used.
void ChainStep::apply(std::vector<QGate>& list) const {
    bool any = false;
    for (const QGate& g : list) any = any || g.gate_type() == source;
    if (!any) return;
    std::vector<QGate> out;
    out.reserve(list.size() * 3);
    for (QGate& g : list) {
        if (g.gate_type() == source) {
            if (!rule) empty_rule(source);
            std::vector<QGate> r = rule(g);
            for (QGate& x : r) out.push_back(std::move(x));
        } else {
            out.push_back(std::move(g));
        }
    }
    list.swap(out);
}

void EquivalenceLibrary::add_equivalence(GateType source, std::unordered_set<GateType> targets, TranslationRule rule) {
    // Rules for one source gather under a key set holding that single kind. Their registration
    // order counts, because calculate_score keeps it among rules with equal scores.
    equivalence_map[LibraryNode{source}].emplace_back(std::move(targets), std::move(rule));
}

namespace {

// A step whose rule is a lambda or functor never matches, so basic_search keeps each of its
// occurrences.
bool same_step(const RuleStep& a, const RuleStep& b) {
    if (a.first != b.first) return false;
    const RulePtr* fa = a.second.template target<RulePtr>();
    const RulePtr* fb = b.second.template target<RulePtr>();
    // Only plain functions can be told equal; anything else stays distinct.
    return fa && fb && *fa == *fb;
}

ChainFunction make_chain_function(GateType source, TranslationRule rule) {
    return ChainStep{source, std::move(rule)};
}

} // namespace

// Runs one independent search per used kind and turns the path found into a chain of steps to be
// applied in order. A kind that cannot be reduced to the basis makes the whole call throw.
RuleChainMap EquivalenceLibrary::basic_search(std::unordered_set<GateType> used, std::vector<GateType> basis) const {
    const std::unordered_set<GateType> basis_set(basis.begin(), basis.end());
    RuleChainMap result;
    for (GateType t : used) {
        std::unordered_map<LibraryNode, bool, Hasher, LibraryNodeEqual> on_path;
        std::vector<RuleStep> path;
        if (!dfs(*this, LibraryNode{t}, basis_set, on_path, path))
            VANTREL3_THROW("Cannot convert to the current basic gates");
        // An empty path means the kind is already in the basis. It gets no entry in the result,
        // and code reading the map has to take a missing entry as no translation needed.
        if (path.empty()) continue;
        // Keep only the last occurrence of each step: a kind produced by a
        // later step is then translated after its last producer.
        std::vector<RuleStep> kept;
        // For a path A, B, A with equal A steps, the first A finds its twin at index 2 and is
        // dropped, which leaves B, A.
        for (size_t i = 0; i < path.size(); ++i) {
            bool later = false;
            for (size_t j = i + 1; j < path.size() && !later; ++j) later = same_step(path[i], path[j]);
            if (!later) kept.push_back(path[i]);
        }
        auto& chain = result[t];
        for (auto& step : kept) chain.push_back(make_chain_function(step.first, step.second));
    }
    return result;
}

} // namespace Vantrel3

using namespace Vantrel3;

// Ranks rules from highest score down. Targets outside the basis add nothing but do not exclude
// the rule. With basis CZ and U3, targets CZ and U3 score 101, while CNOT and U3 score 1.
std::multimap<unsigned, LibraryRule, std::greater<unsigned>> calculate_score(const std::vector<LibraryRule>& rules,
                                                                             const std::unordered_set<GateType>& basis) {
    std::multimap<unsigned, LibraryRule, std::greater<unsigned>> ranking;
    for (const auto& rule : rules) {
        unsigned score = 0;
        for (GateType k : rule.first) {
            if (!basis.count(k)) continue;
            score += (k == GateType::CNOT || k == GateType::CP || k == GateType::CZ) ? 100u : 1u;
        }
        // multimap keeps insertion order among equal keys.
        ranking.emplace(score, rule);
    }
    return ranking;
}

// Returns true when each kind in current can be reduced to the basis. A step is pushed before the
// steps for its own targets, so path reads in the order of application. With basis CZ and U3, a
// rule CNOT to H and CZ and a rule H to U3 give the path CNOT, H.
bool dfs(const EquivalenceLibrary& library, const std::unordered_set<GateType>& current,
         const std::unordered_set<GateType>& basis,
         std::unordered_map<std::unordered_set<GateType>, bool, Hasher, LibraryNodeEqual>& on_path,
         std::vector<RuleStep>& path) {
    on_path[current] = true;
    bool all_in_basis = true;
    for (GateType k : current)
        if (!basis.count(k)) all_in_basis = false;
    if (all_in_basis) {
        on_path[current] = false;
        return true;
    }
    bool result = true;
    try {
        for (GateType t : current) {
            if (basis.count(t)) continue;
            auto it = library.equivalence_map.find(LibraryNode{t});
            // A kind with no registered rules ends the whole search by exception instead of
            // failing this branch, so lower-ranked candidates are not tried.
            if (it == library.equivalence_map.end())
                VANTREL3_THROW("gate type" << translation_kind_name(t) << " cannot convert to the current basic gates");
            const size_t mark = path.size();
            bool solved = false;
            for (const auto& [score, candidate] : calculate_score(it->second, basis)) {
                // A target set that is still being expanded further up would lead back to itself,
                // so this test is what stops endless recursion.
                if (on_path[candidate.first]) continue;
                path.emplace_back(t, candidate.second);
                if (dfs(library, candidate.first, basis, on_path, path)) {
                    solved = true;
                    break;
                }
                // Drops the failed candidate's step together with the steps its nested searches
                // left behind.
                path.resize(mark);
            }
            // Steps of kinds solved earlier stay in path after a failure; the calling level cuts
            // them off with its own mark.
            if (!solved) result = false;
        }
    } catch (...) {
        // The mark is cleared on the error exit too, so the caller's map does not keep a set
        // marked as open.
        on_path[current] = false;
        throw;
    }
    on_path[current] = false;
    return result;
}
