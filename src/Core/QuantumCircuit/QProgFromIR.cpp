// Programs from TarvikIR text: the model's one link up to the compiler. The
// text goes to the reader; the nodes it collects come back as operations.
#include "Core/QuantumCircuit/QProgram.h"

#include <stdexcept>

#include "Compiler/IRQProgNodeCollector.h"
#include "Compiler/QProgNodes.h"
#include "Core/QuantumCircuit/ModelDetail.h"

namespace Vantrel3 {

namespace {

QProg build_body(std::vector<QProgNodeVariant>& nodes) {
    QProg body;
    body.from_qprog_nodes(nodes);
    return body;
}

} // namespace

// Delegating to QProg() completes the object first, so its destructor runs even if reading the
// text throws.
QProg::QProg(std::string text, bool is_file) : QProg() {
    VantrelCompiler::fill_qprog_from_ir(*this, text, is_file);
}

void QProg::from_qprog_nodes(std::vector<QProgNodeVariant>& nodes) {
    for (auto& node : nodes) {
        // Tested ahead of std::visit, which would throw std::bad_variant_access for such a node.
        if (node.valueless_by_exception()) throw std::runtime_error("QProg::from_qprog_nodes");
        std::visit(detail::Overloaded{[&](const QGate& g) { *this << g; }, [&](const QMeasure& m) { *this << m; },
                              [&](const QCircuit& c) { *this << c; },
                              [&](const std::shared_ptr<QIFNode>& n) {
                                  if (!n) throw std::runtime_error("QProg::from_qprog_nodes");
                                  *this << from_qprog_qifnode(n);
                              },
                              [&](const std::shared_ptr<QWhileNode>& n) {
                                  if (!n) throw std::runtime_error("QProg::from_qprog_nodes");
                                  *this << from_qprog_qwhilenode(n);
                              }},
                   node);
    }
}

QProg QProg::from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node) {
    if (!node) throw std::runtime_error("QProg::from_qprog_nodes");
    CBitConditionExpression condition(node->cbits);
    QProg result;
    result.loop_condition = std::move(condition);
    result.kind = QWHILE;
    result.control_flow = true;
    // The body is built through from_qprog_nodes, so a loop inside a loop recurses back here. It
    // becomes the first operation of the result, where write_ir looks for it.
    QProg body = build_body(node->body);
    body.control_flow = true;
    result << std::move(body);
    return result;
}

QProg QProg::from_qprog_qifnode(std::shared_ptr<QIFNode> node) {
    if (!node) throw std::runtime_error("QProg::from_qprog_nodes");
    QProg result;
    // Starts with an empty but present hash set, against which add_condition_branch compares each
    // new condition until finished_branch releases it.
    result.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    result.kind = QIF;
    result.control_flow = true;
    // A node of any other kind gives a QIF program without branches, for which write_ir writes
    // nothing.
    if (node->kind != 1) return result;
    result.add_condition_branch(CBitConditionExpression(node->cbits), build_body(node->body));
    for (auto& branch : node->else_branches) {
        // Kind 2 adds a branch built without condition bits and kind 3 one with bits of its own;
        // other kinds are skipped. The order of else_branches is kept, since body n belongs to
        // condition n.
        if (branch.kind == 2) {
            result.add_condition_branch(CBitConditionExpression(), build_body(branch.body));
        } else if (branch.kind == 3) {
            result.add_condition_branch(CBitConditionExpression(branch.cbits), build_body(branch.body));
        }
    }
    result.finished_branch();
    return result;
}

} // namespace Vantrel3
