#pragma once
// The positioned error of the IR reader. It is a std::runtime_error whose
// what() is the message; the position travels alongside.
#include <memory>
#include <stdexcept>
#include <string>

#include "Compiler/Token.h"

namespace CompilerParser {

class CompilerError : public std::runtime_error {
public:
    CompilerError(std::string message, std::shared_ptr<DebugInfo> position)
        : std::runtime_error(message), message_(std::move(message)), position_(std::move(position)) {}

    const std::string& message() const { return message_; }
    const std::shared_ptr<DebugInfo>& position() const { return position_; }

private:
    std::string message_;
    std::shared_ptr<DebugInfo> position_;
};

// Writes "Error at line L, column C: message" to standard error.
void write_positioned_error(uint64_t line, uint64_t column, const std::string& message);

} // namespace CompilerParser
