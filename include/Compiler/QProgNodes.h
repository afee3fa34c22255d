#pragma once
// The parsed QIF and QWHILE statements that the IR reader builds and the
// node collector hands to QProg::from_qprog_nodes.
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"

namespace Vantrel3 {

// A parsed QIF statement (kind 1) with its QELSEIF (kind 3) and QELSE
// (kind 2) branches in `else_branches`; 0 means not yet set.
struct QIFNode {
    int kind = 0;
    std::vector<size_t> cbits;
    std::vector<QProgNodeVariant> body;
    std::vector<QIFNode> else_branches;

    QIFNode();
    QIFNode(const QIFNode&);
    QIFNode(QIFNode&&) noexcept;
    QIFNode& operator=(const QIFNode&);
    QIFNode& operator=(QIFNode&&) noexcept;
    ~QIFNode();
};

// A parsed QWHILE statement.
struct QWhileNode {
    std::vector<size_t> cbits;
    std::vector<QProgNodeVariant> body;

    QWhileNode();
    QWhileNode(const QWhileNode&);
    QWhileNode(QWhileNode&&) noexcept;
    QWhileNode& operator=(const QWhileNode&);
    QWhileNode& operator=(QWhileNode&&) noexcept;
    ~QWhileNode();
};

} // namespace Vantrel3
