/*
 * Stores the classical bits of a condition with a hash and a text form. Both work on a sorted
 * copy, so {2, 0} and {0, 2} hash and print alike while cbits keeps the given order.
 */
#include "Core/QuantumCircuit/CBitCondition.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace Vantrel3 {

namespace {
std::vector<size_t> sorted(std::vector<size_t> bits) {
    std::sort(bits.begin(), bits.end());
    return bits;
}

size_t key_hash(const std::vector<size_t>& bits) {
    std::string key;
    // The comma keeps {1, 2}, which gives "1,2,", apart from {12}, which gives "12,".
    for (size_t b : sorted(bits)) key += std::to_string(b) + ",";
    return std::hash<std::string>{}(key);
}
} // namespace

CBitConditionExpression::CBitConditionExpression() : unconditional(true), hash(key_hash({})) {}

CBitConditionExpression::CBitConditionExpression(std::vector<size_t> bits)
    : cbits(std::move(bits)), unconditional(false), hash(key_hash(cbits)) {}

std::string CBitConditionExpression::to_string(std::string prefix) const {
    if (unconditional) return "";
    std::ostringstream out;
    bool first = true;
    for (size_t b : sorted(cbits)) {
        if (!first) out << ",";
        first = false;
        if (prefix.empty()) {
            out << b;
        } else {
            out << prefix << "[" << b << "]";
        }
    }
    return out.str();
}

} // namespace Vantrel3
