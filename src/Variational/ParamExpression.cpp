/*
 * Builds arithmetic expressions over the elements of one Parameter array, evaluates them, and adds
 * their derivatives into that array. An expression is a flat node list in which operands come
 * before the node using them and the last node is the root; operators copy the left side and
 * append to the copy. Evaluation runs forward and stores results in the nodes, while the gradient
 * pass runs backward and reads those stored results, so calculate_expression_val must run first
 * whenever the bound values change. Copies share the Parameter, so gradients from several
 * expressions add up there.
 */
#include "Variational/ParamExpression.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace Vantrel3 {
namespace VQCParamSystem {

namespace {
bool is_binary(ParamExpressionType t) { return t == ADD || t == MULTIPLY; }
bool is_unary(ParamExpressionType t) { return t == MULTIPLY_CONSTANT || t == ADD_CONSTANT; }

// Default stream formatting keeps six significant digits, so 0.12345678 prints as 0.123457: good
// for display, not for reading a value back.
std::string number_text(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// Operand `k` of node `self`; operands always precede their node, which also
// rules out cycles in a list that was not built by the operators.
size_t operand(const std::vector<ParamExpression::ParamExpression_>& nodes, size_t self, size_t k) {
    const size_t idx = nodes.at(self).m_indices.at(k);
    if (idx >= self) throw std::out_of_range("ParamExpression: operand index out of range");
    return idx;
}

// Marks the nodes of the subtree rooted at `root`.
std::vector<char> reachable(const std::vector<ParamExpression::ParamExpression_>& nodes, size_t root) {
    // One walk from the root down to 0 is enough, because operand() only yields smaller indices: a
    // node's mark is settled before the walk gets to it. For x, y, x+y, (x+y)*2 stored at 0 to 3,
    // root 2 marks 0, 1 and 2. Callers may then index binary and unary operands of marked nodes
    // unchecked.
    std::vector<char> mark(root + 1, 0);
    mark[root] = 1;
    for (size_t i = root + 1; i-- > 0;) {
        if (!mark[i]) continue;
        const auto t = nodes[i].m_type;
        if (is_binary(t)) {
            mark[operand(nodes, i, 0)] = 1;
            mark[operand(nodes, i, 1)] = 1;
        } else if (is_unary(t)) {
            mark[operand(nodes, i, 0)] = 1;
        } else if (t == VARIABLE && nodes[i].m_indices.empty()) {
            throw std::out_of_range("ParamExpression: a placeholder node has no position");
        }
    }
    return mark;
}
} // namespace

// Only the array handle is moved out of the placeholder, so its position can still be read in the
// body.
ParamExpression::ParamExpression(ParamPlaceholder placeholder) : m_parameter(std::move(placeholder.m_parameter)) {
    m_nodes.emplace_back(VARIABLE, 0.0, std::vector<size_t>{placeholder.m_position});
    m_variables.insert(placeholder.m_position);
}

// No Parameter is attached here; append_exps supplies one if this constant becomes the left side
// of a combination.
ParamExpression::ParamExpression(double constant) { m_nodes.emplace_back(CONSTANT, constant, std::vector<size_t>{}); }

// Guards the m_nodes.back() calls and the n - 1 operand index, which need at least one node. The
// operation name goes into the error text.
void ParamExpression::require_nodes(const char* operation) const {
    if (m_nodes.empty())
        throw std::runtime_error(std::string("ParamExpression::") + operation +
                                 " : the ParamExpression object is empty");
}

ParamExpression ParamExpression::operator+(const ParamExpression& other) const {
    ParamExpression result(*this);
    result.append_exps(ADD, other);
    return result;
}

ParamExpression ParamExpression::operator*(const ParamExpression& other) const {
    ParamExpression result(*this);
    result.append_exps(MULTIPLY, other);
    return result;
}

ParamExpression ParamExpression::operator+(double constant) const {
    ParamExpression result(*this);
    result.append_exps(ADD_CONSTANT, constant);
    return result;
}

ParamExpression ParamExpression::operator*(double constant) const {
    ParamExpression result(*this);
    result.append_exps(MULTIPLY_CONSTANT, constant);
    return result;
}

void ParamExpression::append_exps(ParamExpressionType type, const ParamExpression& other) {
    if (!is_binary(type)) throw std::runtime_error("ParamExpression::append_exps : the kind does not combine two expressions");
    // The parameter rule comes first: an expression over an array combined
    // with one over none (ParamExpression() included) is refused as such.
    if (m_parameter && m_parameter != other.m_parameter) throw std::runtime_error("parameter must same.");
    require_nodes("append_exps");
    other.require_nodes("append_exps");
    // A left side without an array adopts the right one's, so ParamExpression(2.0) + x works,
    // whereas x + ParamExpression(2.0) was refused above. Writing x + 2.0 takes the ADD_CONSTANT
    // route and needs no second expression.
    if (!m_parameter) m_parameter = other.m_parameter;
    // The left root sits at n - 1 and the right nodes start at n. With x, y, x+y on the left (n =
    // 3) and z, z*2 on the right, z lands at 3 and z*2 at 4 with its operand shifted from 0 to 3;
    // the new node at 5 gets operands 2 and 4.
    const size_t n = m_nodes.size();
    // `other` may be this very expression: copy its nodes before growing.
    const std::vector<ParamExpression_> right = other.m_nodes;
    // Copied for the same reason: a set must not be handed its own iterators in a range insert.
    const std::set<size_t> right_vars = other.m_variables;
    for (const auto& node : right) {
        m_nodes.push_back(node);
        // A VARIABLE index is a position in the Parameter array, not a node index, so shifting it
        // would point at another element.
        if (node.m_type != CONSTANT && node.m_type != VARIABLE)
            for (auto& idx : m_nodes.back().m_indices) idx += n;
    }
    // The size is read before the node is added, so the second operand is the last copied node,
    // the right side's root.
    m_nodes.emplace_back(type, 0.0, std::vector<size_t>{n - 1, m_nodes.size() - 1});
    m_variables.insert(right_vars.begin(), right_vars.end());
}

void ParamExpression::append_exps(ParamExpressionType type, double constant) {
    if (!is_unary(type)) throw std::runtime_error("ParamExpression::append_exps : the kind does not take a constant");
    require_nodes("append_exps");
    // The operand is the current root and the new node becomes the root, so x*2+1 is stored as x,
    // *2 on node 0, +1 on node 1.
    m_nodes.emplace_back(type, constant, std::vector<size_t>{m_nodes.size() - 1});
}

size_t ParamExpression::index_of(const ParamExpression_& node, const char* operation) const {
    const auto addr = reinterpret_cast<std::uintptr_t>(&node);
    const auto first = reinterpret_cast<std::uintptr_t>(m_nodes.data());
    const size_t idx = (addr - first) / sizeof(ParamExpression_);
    // Callers pass nodes by reference, so the address is turned back into an index. A node of a
    // copied expression is refused, as is an address inside the buffer that is not the start of an
    // element. The range tests come first to keep m_nodes[idx] within bounds.
    if (addr < first || idx >= m_nodes.size() || &m_nodes[idx] != &node)
        throw std::runtime_error(std::string("ParamExpression::") + operation +
                                 " : the node is not part of the expression");
    return idx;
}

double ParamExpression::read_variable(size_t position) const {
    if (!m_parameter) throw std::runtime_error("ParamExpression: a placeholder has no Parameter");
    return m_parameter->val_at(position);
}

double ParamExpression::calculate_expression_val() {
    require_nodes("calculate_expression_val");
    return calculate_expression_val(m_nodes.back());
}

double ParamExpression::calculate_expression_val(ParamExpression_& node) {
    require_nodes("calculate_expression_val");
    const size_t root = index_of(node, "calculate_expression_val");
    // Operands precede their node, so one forward pass over the subtree
    // evaluates every operand before it is used (no recursion on deep sums).
    const auto mark = reachable(m_nodes, root);
    // Results live beside the nodes because m_value holds the constant in unary nodes. With x = 3
    // and y = 5, (x*2)*y fills val with 3, 6, 5, 30.
    std::vector<double> val(root + 1, 0.0);
    for (size_t i = 0; i <= root; ++i) {
        if (!mark[i]) continue;
        auto& nd = m_nodes[i];
        switch (nd.m_type) {
        case ADD: nd.m_value = val[nd.m_indices[0]] + val[nd.m_indices[1]]; val[i] = nd.m_value; break;
        case MULTIPLY: nd.m_value = val[nd.m_indices[0]] * val[nd.m_indices[1]]; val[i] = nd.m_value; break;
        // The result goes to val alone; writing it to m_value would replace the factor and change
        // the expression for the next evaluation.
        case MULTIPLY_CONSTANT: val[i] = nd.m_value * val[nd.m_indices[0]]; break;
        case ADD_CONSTANT: val[i] = val[nd.m_indices[0]] + nd.m_value; break;
        case CONSTANT: val[i] = nd.m_value; break;
        // Read anew on each evaluation and cached, so the gradient pass sees the same value the
        // forward pass used.
        case VARIABLE: nd.m_value = read_variable(nd.m_indices.at(0)); val[i] = nd.m_value; break;
        default: throw std::runtime_error("ParamExpression: unknown node kind");
        }
    }
    return val[root];
}

double ParamExpression::get_expression_val() const {
    require_nodes("get_expression_val");
    return get_expression_val(m_nodes.back());
}

double ParamExpression::get_expression_val(const ParamExpression_& node) const {
    // Unary constant nodes keep their constant, so their value is rebuilt from
    // the operand's cache; every other node holds its value.
    std::vector<const ParamExpression_*> chain;
    const ParamExpression_* cur = &node;
    // Walks down through nested unary nodes to the first node whose m_value is a real result.
    while (is_unary(cur->m_type)) {
        chain.push_back(cur);
        cur = &m_nodes.at(cur->m_indices.at(0));
        // A chain longer than the node list can only come from a cycle, so this ends the loop.
        if (chain.size() > m_nodes.size()) throw std::out_of_range("ParamExpression: operand index out of range");
    }
    double v = cur->m_value;
    // Applied innermost first: for x*2+1 with x = 3 the chain holds +1 then *2, and the reverse
    // walk gives 6, then 7.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        v = (*it)->m_type == MULTIPLY_CONSTANT ? (*it)->m_value * v : (*it)->m_value + v;
    return v;
}

void ParamExpression::calculate_gradient_val(double g) {
    require_nodes("calculate_gradient_val");
    calculate_gradient_val(m_nodes.back(), g);
}

void ParamExpression::calculate_gradient_val(ParamExpression_& node, double g) {
    require_nodes("calculate_gradient_val");
    const size_t root = index_of(node, "calculate_gradient_val");
    const auto mark = reachable(m_nodes, root);
    if (!mark.empty() && !m_parameter) {
        // Checked before the backward pass, so that a missing array is reported before any
        // gradient is added; the VARIABLE case below relies on it when dereferencing m_parameter.
        for (size_t i = 0; i <= root; ++i)
            if (mark[i] && m_nodes[i].m_type == VARIABLE)
                throw std::runtime_error("ParamExpression: a placeholder has no Parameter");
    }
    // Every node has exactly one parent, so the incoming gradient of a node is
    // the product along its one path from the root: a backward pass suffices.
    std::vector<double> adj(root + 1, 0.0);
    // The seed g scales the whole result. For (x*2)*y with x = 3, y = 5 and g = 1, the product
    // passes 5 to x*2 and 6 to y, and x*2 passes 5*2 = 10 to x.
    adj[root] = g;
    for (size_t i = root + 1; i-- > 0;) {
        if (!mark[i]) continue;
        const auto& nd = m_nodes[i];
        switch (nd.m_type) {
        case ADD:
            adj[nd.m_indices[0]] += adj[i];
            adj[nd.m_indices[1]] += adj[i];
            break;
        case MULTIPLY:
            // Product rule: each factor receives the other one's value. get_expression_val is
            // needed instead of m_value because a factor may be a unary node, whose m_value is its
            // constant.
            adj[nd.m_indices[0]] += adj[i] * get_expression_val(m_nodes[nd.m_indices[1]]);
            adj[nd.m_indices[1]] += adj[i] * get_expression_val(m_nodes[nd.m_indices[0]]);
            break;
        case MULTIPLY_CONSTANT: adj[nd.m_indices[0]] += adj[i] * nd.m_value; break;
        case ADD_CONSTANT: adj[nd.m_indices[0]] += adj[i]; break;
        case CONSTANT: break;
        // An element used twice has two VARIABLE nodes, and their shares add up in the array: x*x
        // at x = 3 collects 3 + 3 = 6.
        case VARIABLE: m_parameter->collect_gradient(nd.m_indices.at(0), adj[i]); break;
        default: throw std::runtime_error("ParamExpression: unknown node kind");
        }
    }
}

// Looks at the root's kind only, so ParamExpression(2.0) * 3.0, whose root is MULTIPLY_CONSTANT,
// does not count as constant.
bool ParamExpression::is_constant() const { return !m_nodes.empty() && m_nodes.back().m_type == CONSTANT; }

bool ParamExpression::is_variable() const { return !m_nodes.empty() && m_nodes.back().m_type == VARIABLE; }

size_t ParamExpression::placeholder_idx() const {
    if (m_variables.size() != 1)
        throw std::runtime_error(
            "ParamExpression::first_placeholder_idx : The ParamExpression object has no placeholder.");
    // One variable is not enough: x*2 also has a single entry in m_variables, but its root is not
    // the variable itself.
    if (!is_variable())
        throw std::runtime_error("ParamExpression::first_placeholder_idx : The ParamExpression object is not a variable");
    return *m_variables.begin();
}

std::string ParamExpression::to_string() const {
    require_nodes("to_string");
    return to_string(m_nodes.back());
}

std::string ParamExpression::to_string(const ParamExpression_& node) const {
    require_nodes("to_string");
    const size_t root = index_of(node, "to_string");
    // Explicit stack of pending pieces (a node to expand or a literal), so deep
    // expressions print without deep recursion.
    struct Piece {
        bool literal;
        size_t idx;
        std::string text;
    };
    std::vector<Piece> stack{{false, root, {}}};
    std::string out;
    while (!stack.empty()) {
        // Moved out before the pushes below, which may reallocate the stack.
        Piece p = std::move(stack.back());
        stack.pop_back();
        if (p.literal) {
            out += p.text;
            continue;
        }
        const auto& nd = m_nodes.at(p.idx);
        switch (nd.m_type) {
        case ADD: {
            const size_t l = operand(m_nodes, p.idx, 0), r = operand(m_nodes, p.idx, 1);
            // Pushed in reverse of the printed order, since the last piece pushed is expanded
            // first. Sums carry their own parentheses, which lets the product case go without:
            // (x+y)*z prints as such.
            stack.push_back({true, 0, ")"});
            stack.push_back({false, r, {}});
            stack.push_back({true, 0, "+"});
            stack.push_back({false, l, {}});
            out += "(";
            break;
        }
        case MULTIPLY: {
            const size_t l = operand(m_nodes, p.idx, 0), r = operand(m_nodes, p.idx, 1);
            stack.push_back({false, r, {}});
            stack.push_back({true, 0, "*"});
            stack.push_back({false, l, {}});
            break;
        }
        case MULTIPLY_CONSTANT:
            stack.push_back({false, operand(m_nodes, p.idx, 0), {}});
            // The constant is printed in front of its operand, so x*2 reads 2*x.
            out += number_text(nd.m_value) + "*";
            break;
        case ADD_CONSTANT:
            stack.push_back({true, 0, number_text(nd.m_value)});
            stack.back().text.insert(stack.back().text.begin(), '+');
            stack.back().text.push_back(')');
            stack.push_back({false, operand(m_nodes, p.idx, 0), {}});
            out += "(";
            break;
        case CONSTANT: out += number_text(nd.m_value); break;
        case VARIABLE: {
            const size_t pos = nd.m_indices.at(0);
            std::string label = m_parameter ? m_parameter->label_of_element_at(pos) : std::string();
            if (!label.empty()) {
                out += label;
                break;
            }
            out += "Param([";
            // Position 5 of a 2 by 3 array prints as Param([1,2]). Without an array, or with a
            // position beyond its size, the brackets stay empty.
            if (m_parameter) {
                const auto idx = m_parameter->Nd_idx(pos);
                for (size_t k = 0; k < idx.size(); ++k) {
                    if (k) out += ',';
                    out += std::to_string(idx[k]);
                }
            }
            out += "])";
            break;
        }
        default: throw std::runtime_error("ParamExpression: unknown node kind");
        }
    }
    return out;
}

ParamExpression ParamExpression::another_object(std::shared_ptr<Parameter> parameter,
                                                const std::unordered_map<size_t, size_t>& old_idx__new_idx) const {
    ParamExpression result;
    result.m_parameter = std::move(parameter);
    // The map must cover each position in use; at() throws std::out_of_range for a missing one.
    for (size_t v : m_variables) result.m_variables.insert(old_idx__new_idx.at(v));
    result.m_nodes = m_nodes;
    // Only VARIABLE indices are array positions; the others link nodes and stay valid because the
    // list is copied in order. Cached values are copied too, so evaluate the new expression before
    // reading values or gradients from it.
    for (auto& nd : result.m_nodes)
        if (nd.m_type == VARIABLE) nd.m_indices.at(0) = old_idx__new_idx.at(nd.m_indices.at(0));
    return result;
}

} // namespace VQCParamSystem
} // namespace Vantrel3
