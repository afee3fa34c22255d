/*
 * Provides the copy, move and destroy operations of two node types, each memberwise and generated
 * in this translation unit.
 */
#include "Compiler/QProgNodes.h"

namespace Vantrel3 {

QIFNode::QIFNode() = default;
QIFNode::QIFNode(const QIFNode&) = default;
// Being noexcept lets std::vector move nodes when it grows instead of copying them.
QIFNode::QIFNode(QIFNode&&) noexcept = default;
QIFNode& QIFNode::operator=(const QIFNode&) = default;
QIFNode& QIFNode::operator=(QIFNode&&) noexcept = default;
QIFNode::~QIFNode() = default;

QWhileNode::QWhileNode() = default;
QWhileNode::QWhileNode(const QWhileNode&) = default;
QWhileNode::QWhileNode(QWhileNode&&) noexcept = default;
QWhileNode& QWhileNode::operator=(const QWhileNode&) = default;
QWhileNode& QWhileNode::operator=(QWhileNode&&) noexcept = default;
QWhileNode::~QWhileNode() = default;

} // namespace Vantrel3
