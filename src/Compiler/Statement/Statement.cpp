/*
 * Each accept() is one half of a double dispatch: it hands the visitor a shared pointer to the
 * statement itself, through the visit method meant for that class. Naming the
 * enable_shared_from_this base in full gives a pointer of the concrete class, so no cast is
 * needed.
 */
#include "Compiler/Statement/Statement.h"

namespace CompilerParser {

// shared_from_this() keeps the statement alive during the visit and throws
// std::bad_weak_ptr for a statement that no shared pointer owns.
void GateDeclaration::accept(InstVisitor* visitor) {
    // The visitor's method for a gate declaration is visitGateStatement; the other classes use a
    // method that carries their own name.
    visitor->visitGateStatement(std::enable_shared_from_this<GateDeclaration>::shared_from_this());
}
void VersionDeclaration::accept(InstVisitor* visitor) {
    visitor->visitVersionDeclaration(std::enable_shared_from_this<VersionDeclaration>::shared_from_this());
}
void GateCallStatement::accept(InstVisitor* visitor) {
    visitor->visitGateCallStatement(std::enable_shared_from_this<GateCallStatement>::shared_from_this());
}
void AssignmentStatement::accept(InstVisitor* visitor) {
    visitor->visitAssignmentStatement(std::enable_shared_from_this<AssignmentStatement>::shared_from_this());
}
void BarrierStatement::accept(InstVisitor* visitor) {
    visitor->visitBarrierStatement(std::enable_shared_from_this<BarrierStatement>::shared_from_this());
}
void ResetStatement::accept(InstVisitor* visitor) {
    visitor->visitResetStatement(std::enable_shared_from_this<ResetStatement>::shared_from_this());
}
void IfStatement::accept(InstVisitor* visitor) {
    visitor->visitIfStatement(std::enable_shared_from_this<IfStatement>::shared_from_this());
}

} // namespace CompilerParser
