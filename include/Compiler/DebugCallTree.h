#pragma once
// The call-trace record that the objects of one TarvikIR reading share. The
// reader only hands it around; it records the name of the step that started
// the reading so a caller can tell readings apart when debugging.
#include <string>

class DebugCallTree {
public:
    DebugCallTree() = default;
    explicit DebugCallTree(std::string first_step) : first_step_(std::move(first_step)) {}

    const std::string& first_step() const { return first_step_; }

private:
    std::string first_step_;
};
