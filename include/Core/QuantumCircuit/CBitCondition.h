#pragma once
// The condition of a branch or loop: classical bits that must all read 1, or
// the unconditional condition of an else branch.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace Vantrel3 {

class CBitConditionExpression {
public:
    std::vector<size_t> cbits; // in the order given
    bool unconditional = true;
    // Hash of the key text (bits sorted ascending, each followed by ","), so
    // conditions on the same multiset of bits hash alike whatever their order.
    size_t hash = 0;

    // The unconditional (else) condition.
    CBitConditionExpression();
    CBitConditionExpression(std::vector<size_t> bits);
    // Lets CBitConditionExpression({}) mean "no bits" (a condition that
    // holds), not the unconditional default.
    CBitConditionExpression(std::initializer_list<size_t> bits)
        : CBitConditionExpression(std::vector<size_t>(bits)) {}

    // The bits sorted ascending, as prefix[i] (bare numbers for an empty
    // prefix) joined by ","; the empty string for the unconditional condition.
    std::string to_string(std::string prefix) const;
};

} // namespace Vantrel3
