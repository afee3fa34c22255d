// Destroying a circuit with nested circuits when memory has run out: the
// destructor runs during the unwinding of a std::bad_alloc, so it must not
// allocate (a throw from it would end the process).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL3_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL3_TEST_UNDER_ASAN 1
#endif
#endif

using namespace Vantrel3;

namespace {

// Pages of address space in use now.
size_t address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Takes every block malloc still hands out, largest first, then every small
// size class one by one (freed chunks wait in per-size lists): afterwards any
// allocation fails. The blocks are chained through themselves, so the
// hoarding needs no memory of its own.
void exhaust_heap() {
    void* chain = nullptr;
    auto take_all = [&chain](size_t size) {
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = chain;
            chain = block;
        }
    };
    for (size_t size = size_t{1} << 24; size > 4096; size /= 2) take_all(size);
    for (size_t size = 4096; size >= sizeof(void*); size -= sizeof(void*)) take_all(size);
}

QCircuit nested_fixture() {
    QCircuit bell;
    bell << H(0) << CNOT(0, 1);
    QCircuit middle;
    middle << bell << X(2) << bell.dagger();
    QCircuit outer;
    outer << middle << bell << Z(1) << middle;
    return outer;
}

QProg nested_program_fixture() {
    QProg inner;
    inner << nested_fixture() << X(3);
    QProg middle;
    middle << inner << H(2) << inner;
    QProg outer;
    outer << middle << nested_fixture() << inner << middle;
    return outer;
}

// Builds the object, spends the whole heap under an address-space limit, then
// destroys it, in a forked child: 0 when destruction allocated nothing.
template <class Make> int destroy_with_heap_exhausted(Make make) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        auto* object = make();
        const rlim_t limit = address_space_bytes() + (rlim_t{64} << 20);
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        exhaust_heap();
        // The heap is spent: one more allocation must fail, or the check
        // below would prove nothing.
        if (std::malloc(64) != nullptr) _exit(4);
        delete object; // an allocation in here ends the process (std::terminate)
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -2;
    if (!WIFEXITED(status)) return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

} // namespace

TEST(CircuitDestruction, NestedCircuitsAndProgramsAreDestroyedWithMemoryExhausted) {
#ifdef VANTREL3_TEST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer reserves far more address space than any limit here allows";
#else
    // 0: clean exit; 1000 + signal: the child was ended (6: an abort from a
    // throwing destructor).
    EXPECT_EQ(destroy_with_heap_exhausted([] { return new QCircuit(nested_fixture()); }), 0) << "circuit";
    EXPECT_EQ(destroy_with_heap_exhausted([] { return new QProg(nested_program_fixture()); }), 0) << "program";
#endif
}

TEST(CircuitDestruction, NestedProgramsAreFreedAtEveryPosition) {
    QProg tree = nested_program_fixture();
    const size_t gates = tree.gate_operations(false).size();
    for (int level = 0; level < 3; ++level) {
        QProg wider;
        wider << tree << QProg() << H(0) << tree << nested_fixture();
        tree = wider;
    }
    QProg copy = tree;
    tree = QProg();
    EXPECT_GT(copy.gate_operations(false).size(), gates);
}

TEST(CircuitDestruction, NestingAtEveryPositionIsFreed) {
    // Nested circuits first, in the middle and last, several deep, beside
    // empty ones: the sanitizer build reports any block the loop loses.
    QCircuit tree = nested_fixture();
    for (int level = 0; level < 4; ++level) {
        QCircuit wider;
        wider << tree << QCircuit() << H(0) << tree.dagger() << X(1) << tree;
        tree = wider;
    }
    const size_t gates = tree.gate_operations(false).size();
    EXPECT_EQ(gates, 13u * 81 + 2 * (1 + 3 + 9 + 27));
    QCircuit copy = tree;
    tree = QCircuit();
    EXPECT_EQ(copy.gate_operations(false).size(), gates);
}
