#pragma once
// Arithmetic expressions over elements of one Parameter, stored as a flat
// node list (root last) so that copies are plain vector copies.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Variational/Parameter.h"

namespace Vantrel3 {
namespace VQCParamSystem {

enum ParamExpressionType : uint32_t {
    ADD = 0,
    MULTIPLY = 1,
    MULTIPLY_CONSTANT = 2,
    CONSTANT = 3,
    VARIABLE = 4,
    ADD_CONSTANT = 5,
};

// One element of a Parameter: the shared array and a flat position.
struct ParamPlaceholder {
    ParamPlaceholder() = default;
    ParamPlaceholder(std::shared_ptr<Parameter> parameter, size_t position)
        : m_parameter(std::move(parameter)), m_position(position) {}
    std::shared_ptr<Parameter> m_parameter;
    size_t m_position = 0;
};

class ParamExpression {
public:
    struct ParamExpression_ {
        ParamExpression_(ParamExpressionType type, double value, std::vector<size_t> indices)
            : m_type(type), m_value(value), m_indices(std::move(indices)) {}
        ParamExpressionType m_type;
        // Constant of CONSTANT, MULTIPLY_CONSTANT and ADD_CONSTANT nodes; the cached
        // value of ADD, MULTIPLY and VARIABLE nodes.
        double m_value;
        // Operand node indices, or the element position of a VARIABLE node.
        std::vector<size_t> m_indices;
    };

    ParamExpression() = default;
    ParamExpression(ParamPlaceholder placeholder);
    ParamExpression(double constant);
    ParamExpression(const ParamExpression&) = default;
    ParamExpression(ParamExpression&&) noexcept = default;
    ParamExpression& operator=(const ParamExpression&) = default;
    ParamExpression& operator=(ParamExpression&&) noexcept = default;

    ParamExpression operator+(const ParamExpression& other) const;
    ParamExpression operator*(const ParamExpression& other) const;
    ParamExpression operator+(double constant) const;
    ParamExpression operator*(double constant) const;

    // Extends this expression in place: a two-operand root over the old root and
    // a copy of `other`. Both must be non-empty and share one Parameter (an
    // expression without a Parameter may take the other's).
    void append_exps(ParamExpressionType type, const ParamExpression& other);
    // Extends this expression in place by a unary root holding `constant`.
    void append_exps(ParamExpressionType type, double constant);

    // Fresh evaluation for the bound values; refreshes the caches.
    double calculate_expression_val();
    double calculate_expression_val(ParamExpression_& node);
    // Value from the caches, without reading the Parameter.
    double get_expression_val() const;
    double get_expression_val(const ParamExpression_& node) const;
    // Back-propagates `g` into the Parameter's gradient accumulators, using the
    // cached values for the factors of products.
    void calculate_gradient_val(double g);
    void calculate_gradient_val(ParamExpression_& node, double g);

    bool is_constant() const;
    bool is_variable() const;
    std::shared_ptr<Parameter> parameter() { return m_parameter; }
    std::shared_ptr<Parameter> parameter() const { return m_parameter; }
    const std::set<size_t>& variables() const { return m_variables; }
    const std::set<size_t>& placeholder_idxs() const { return m_variables; }
    const std::vector<ParamExpression_>& flatten_exps() const { return m_nodes; }
    size_t placeholder_idx() const;

    std::string to_string() const;
    std::string to_string(const ParamExpression_& node) const;

    // The same expression over `parameter`, each position replaced by its image.
    ParamExpression another_object(std::shared_ptr<Parameter> parameter,
                                   const std::unordered_map<size_t, size_t>& old_idx__new_idx) const;

private:
    void require_nodes(const char* operation) const;
    double read_variable(size_t position) const;
    size_t index_of(const ParamExpression_& node, const char* operation) const;

    std::vector<ParamExpression_> m_nodes;
    std::set<size_t> m_variables;
    std::shared_ptr<Parameter> m_parameter;
};

} // namespace VQCParamSystem
} // namespace Vantrel3
