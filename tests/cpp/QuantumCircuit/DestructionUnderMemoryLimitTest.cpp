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

} // namespace

TEST(CircuitDestruction, NestedCircuitsAreDestroyedWithMemoryExhausted) {
#ifdef VANTREL3_TEST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer reserves far more address space than any limit here allows";
#else
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* circuit = new QCircuit(nested_fixture());
        const rlim_t limit = address_space_bytes() + (rlim_t{64} << 20);
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        exhaust_heap();
        // The heap is spent: one more allocation must fail, or the check
        // below would prove nothing.
        if (std::malloc(sizeof(QCircuit)) != nullptr) _exit(4);
        delete circuit; // an allocation in here ends the process (std::terminate)
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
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
