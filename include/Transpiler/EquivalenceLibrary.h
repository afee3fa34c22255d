#pragma once
// The store of gate-translation rules and the scored depth-first search that
// finds, for every gate kind of a circuit, a chain of rules ending in a basis.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// A rule: one gate of its source kind in, the replacing gates out (circuit order).
using TranslationRule = std::function<std::vector<QGate>(const QGate&)>;
// A chain function: rewrites every gate of one kind in a list.
using ChainFunction = std::function<std::vector<QGate>(const std::vector<QGate>&)>;
using RuleChainMap = std::unordered_map<GateType, std::vector<ChainFunction>>;

// Hash of a library node: XOR of its kinds (collisions are settled by equality).
struct Hasher {
    size_t operator()(const std::unordered_set<GateType>& node) const;
};
struct LibraryNodeEqual {
    bool operator()(const std::unordered_set<GateType>& a, const std::unordered_set<GateType>& b) const;
};

using LibraryNode = std::unordered_set<GateType>;
using LibraryRule = std::pair<LibraryNode, TranslationRule>;
using RuleStep = std::pair<GateType, TranslationRule>;

// The function object behind every chain function of basic_search: one rule
// step over a list. Callers that own their list may apply it in place
// (ChainFunction::target<ChainStep>()) and move the other gates along.
struct ChainStep {
    GateType source;
    TranslationRule rule;
    std::vector<QGate> operator()(const std::vector<QGate>& in) const;
    // Rewrites `list` itself: gates of the source kind replaced by the rule's
    // gates, the others moved.
    void apply(std::vector<QGate>& list) const;
};

// Name of a kind for messages: the name table's text, the one-control codes
// as CY, CX1, ... CU3 ("C14" for the unnamed 47), else the number.
std::string translation_kind_name(GateType kind);

class EquivalenceLibrary {
public:
    std::unordered_set<LibraryNode, Hasher, LibraryNodeEqual> node_set;
    std::unordered_map<LibraryNode, std::vector<LibraryRule>, Hasher, LibraryNodeEqual> equivalence_map;

    EquivalenceLibrary() = default;

    // Appends (targets, rule) under {source}; validates nothing.
    void add_equivalence(GateType source, std::unordered_set<GateType> targets, TranslationRule rule);

    // For every used kind outside the basis, the chain of rule steps that ends
    // in basis kinds only. Kinds in the basis get no entry. Throws
    // "gate type<NAME> cannot convert to the current basic gates" for a kind
    // without rules, "Cannot convert to the current basic gates" when rules
    // exist but lead nowhere.
    RuleChainMap basic_search(std::unordered_set<GateType> used, std::vector<GateType> basis) const;

    // The 64 standard rules (defined with the rule functions).
    static EquivalenceLibrary get_std_library();
};

} // namespace Vantrel3

// Candidates of one kind ranked by score, highest first; equal scores keep
// their registration order.
std::multimap<unsigned, Vantrel3::LibraryRule, std::greater<unsigned>>
calculate_score(const std::vector<Vantrel3::LibraryRule>& rules, const std::unordered_set<Vantrel3::GateType>& basis);

bool dfs(const Vantrel3::EquivalenceLibrary& library, const std::unordered_set<Vantrel3::GateType>& current,
         const std::unordered_set<Vantrel3::GateType>& basis,
         std::unordered_map<std::unordered_set<Vantrel3::GateType>, bool, Vantrel3::Hasher, Vantrel3::LibraryNodeEqual>&
             on_path,
         std::vector<Vantrel3::RuleStep>& path);
