// Runs the reader on randomly mutated programs. Every input must end either
// with a program or with a std::runtime_error (CompilerError included): no
// crash, no hang, no other exception type. Every program read is written
// again, and that text must read back to itself.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace {

const char* const kSeeds[] = {
    "QINIT 3\nCREG 3\nH q[0]\nRX q[1],(PI/2)\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q,c\n",
    "QINIT 2\nCREG 2\nDAGGER\nH q[0]\nCONTROL q[1]\nRY q[0],(0.25*2)\nENDCONTROL\nENDDAGGER\nDAGGER { T q[1] }\n",
    "QINIT 2\nCREG 2\nMEASURE q[0],c[0]\nQIF c[0], c[1]\nX q[1]\nQELSEIF c[1]\nY q[0]\nQELSE\nZ q[1]\nQENDIF\n"
    "QWHILE c[0]\nH q[0]\nMEASURE q[0],c[0]\nQENDWHILE\n",
    "QINIT 3\nQGATE G a,b,(t)\nH a\nRX b,(1-t)\nCNOT a,b\nENDQGATE\nQGATE F x,y,z,(p)\nG x,y,(p*2)\nTOFFOLI x,y,z\n"
    "ENDQGATE\nF q[0],q[1],q[2],(0.5)\nG q[2],q[0],(-1)\n",
    "QINIT 4\nU3 q[0],(1,2,3)\nU4 q[1],(1,2,3,4)\nCU q[0],q[1],(1,2,3,4)\nRPhi q[2],(0.1,0.2)\nBARRIER q\n"
    "c[1] = 2*PI\n// remark\n/* block */ SWAP q[2],q[3]\nCR q[0],q[3],(-0.5)\n",
};

const std::vector<std::string> kFragments = {
    "QINIT", "CREG", "q", "c", "[", "]", "(", ")", ",", "-", "+", "*", "/", "^", "PI", "H", "CNOT", "RX",
    "DAGGER", "ENDDAGGER", "CONTROL", "ENDCONTROL", "QIF", "QELSEIF", "QELSE", "QENDIF", "QWHILE", "QENDWHILE",
    "QGATE", "ENDQGATE", "MEASURE", "BARRIER", "RESET", "include", "\"s\"", "{", "}", "//", "/*", "*/", "\n", " ",
    "0", "1", "-1", "7", "65536", "99999999999", "1e999", "0x", "0.5", "G", "F", "a", "t", "e", std::string(1, '\0'),
    "$", "// i 0 1\n", "=", "2-1", "PI-1", "q[3-1]", "1/2", "c[4254967297]", "c[70000]", "1e308*10", "0*",
    "QIF c[5]\nX q[0]\nQENDIF\n",
};

std::string mutate(std::string text, std::mt19937& rng) {
    auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int steps = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < steps; ++s) {
        const size_t at = text.empty() ? 0 : pick(text.size() + 1);
        switch (pick(6)) {
        case 0: // insert a random byte
            text.insert(at, 1, static_cast<char>(pick(256)));
            break;
        case 1: // delete a short range
            if (!text.empty() && at < text.size()) text.erase(at, 1 + pick(8));
            break;
        case 2: // insert a fragment of the language
        case 3: {
            text.insert(at, kFragments[pick(kFragments.size())]);
            break;
        }
        case 4: // duplicate a range
            if (!text.empty() && at < text.size()) text.insert(at, text.substr(at, 1 + pick(40)));
            break;
        default: // overwrite one byte
            if (!text.empty() && at < text.size()) text[at] = static_cast<char>(pick(128));
            break;
        }
    }
    return text;
}

} // namespace

TEST(TarvikIRFuzz, MutatedProgramsEndInAProgramOrAnError) {
    std::mt19937 rng(20261216);
    int accepted = 0, refused = 0;
    std::vector<std::string> unexpected;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1500; ++i) {
        const std::string text = mutate(kSeeds[i % std::size(kSeeds)], rng);
        Vantrel3::QProg read;
        try {
            read = VantrelCompiler::ir_to_qprog(text);
            ++accepted;
        } catch (const std::runtime_error&) {
            ++refused;
            continue;
        } catch (const std::exception& e) {
            unexpected.push_back(std::string(e.what()) + " <- " + text);
            continue;
        } catch (...) {
            unexpected.push_back("non-standard exception <- " + text);
            continue;
        }
        // Write, read back, write again: the same text.
        try {
            const std::string written = read.tarvikir();
            const std::string again = VantrelCompiler::ir_to_qprog(written).tarvikir();
            if (again != written) unexpected.push_back("written text changed on reading back: " + written);
        } catch (const std::exception& e) {
            unexpected.push_back(std::string("written text not read back: ") + e.what() + " <- " + text);
        }
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, first: " << unexpected.front();
    // Both outcomes occur, so the mutations neither all break nor all miss the grammar.
    EXPECT_GT(accepted, 10) << refused;
    EXPECT_GT(refused, 50) << accepted;
}
