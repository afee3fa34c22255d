/*
 * Pins the lookup tables between gate kinds and names, and the numeric ranges that sort kinds into
 * single and double gates. Two spellings, RPHI and RPhi, lead to one kind, which fits the name
 * table being one entry larger.
 */
#include <gtest/gtest.h>
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

using namespace Vantrel3;

TEST(GateTypeTables, SizesAndSecondRphiName) {
    EXPECT_EQ(gate_type_name_map.size(), 43u);
    EXPECT_EQ(gate_name_type_map.size(), 44u);
    EXPECT_EQ(gate_type_name_map.at(GateType::RPHI), "RPHI");
    EXPECT_EQ(gate_name_type_map.at("RPHI"), GateType::RPHI);
    EXPECT_EQ(gate_name_type_map.at("RPhi"), GateType::RPHI);
    EXPECT_EQ(gate_type_name_map.at(GateType::Measure), "Measure");
}

TEST(GateTypeTables, UnnamedKindsFailWithMapAt) {
    for (int v : {14, 40, 47, 54, 59}) {
        try {
            (void)gate_type_name_map.at(static_cast<GateType>(v));
            FAIL() << "kind " << v << " has a name";
        } catch (const std::out_of_range& e) {
            // This wording is what libstdc++ puts in the exception of std::map::at, so another
            // container or standard library may fail here.
            EXPECT_STREQ(e.what(), "map::at") << v;
        }
    }
    EXPECT_THROW((void)gate_name_type_map.at("rphi"), std::out_of_range);
    EXPECT_THROW((void)gate_name_type_map.at("cnot"), std::out_of_range);
}

TEST(GateTypeTables, NoiseClassification) {
    for (int v = 0; v < 60; ++v) {
        auto t = static_cast<GateType>(v);
        EXPECT_EQ(is_single_gate(t), (v >= 4 && v <= 13) || (v >= 15 && v <= 23)) << v;
        EXPECT_EQ(is_double_gate(t), v >= 26 && v <= 37) << v;
    }
}
