#pragma once
// Helpers shared by the picture tests.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vantrel3.h"

namespace draw_test {

// The text of a picture: a leading empty line, the rows, and an empty line
// closing the last segment (an empty row in `rows` closes an earlier one).
inline std::string picture(const std::vector<std::string>& rows) {
    std::string text = "\n";
    for (const auto& row : rows) text += row + "\n";
    return text + "\n";
}

template <class T>
std::string printed(const T& circuit_or_prog) {
    std::ostringstream out;
    out << circuit_or_prog;
    return out.str();
}

// Sets the print options for one test and puts the old ones back after it.
class PrintOptions : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Vantrel3::VantrelOptions::cout_options;
        set("precision", 8);
        set("param_show", 0);
        set("linewidth", 120);
    }
    void TearDown() override { Vantrel3::VantrelOptions::cout_options = saved_; }
    static void set(const std::string& key, int value) { Vantrel3::VantrelOptions::cout_options[key] = value; }

private:
    std::unordered_map<std::string, int> saved_;
};

} // namespace draw_test
