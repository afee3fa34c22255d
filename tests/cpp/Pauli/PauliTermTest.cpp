#include <gtest/gtest.h>
#include "Pauli/PauliTerm.h"
using namespace Vantrel3::HamiltonianPauli;
TEST(PauliTermSmoke, Builds) { PauliTerm t("X0 Z1", 2.0); EXPECT_EQ(t.key().words()[0], 13u); }
