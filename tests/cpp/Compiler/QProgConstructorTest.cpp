/*
 * Checks that a QProg read from text or from a file writes the same text back, and that a missing
 * file, empty text or a qubit index outside the register ends in std::runtime_error.
 */
#include <gtest/gtest.h>
#include <Vantrel3.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace Vantrel3;

namespace {
// Compared character by character with the written program, so it must keep the writer's exact
// spacing and line breaks.
const char* kBell = "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n";
}

TEST(QProgFromTarvikIR, TextAndFileGiveTheSameProgram) {
    QProg from_text(std::string(kBell), false);
    EXPECT_EQ(from_text.tarvikir(), kBell);

    // The process id keeps test processes running at once from sharing the file.
    std::string path = testing::TempDir() + "vantrel3_bell_" + std::to_string(getpid()) + ".ir";
    { std::ofstream(path) << kBell; }
    QProg from_file(path, true);
    std::remove(path.c_str());
    EXPECT_EQ(from_file.tarvikir(), from_text.tarvikir());
}

TEST(QProgFromTarvikIR, ErrorsAreExceptionsWithTheirTexts) {
    try {
        QProg p(std::string("/nonexistent/dir/prog.ir"), true);
        FAIL() << "a missing file read as a program";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/prog.ir"), std::string::npos) << e.what();
    }
    EXPECT_THROW(QProg(std::string(""), false), std::runtime_error);
    testing::internal::CaptureStderr();
    EXPECT_THROW(QProg(std::string("QINIT 1\nH q[3]\n"), false), std::runtime_error);
    testing::internal::GetCapturedStderr();
}
