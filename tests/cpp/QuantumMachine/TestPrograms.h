#pragma once
// Small builders shared by the machine tests: QIF and QWHILE programs, and a
// machine over the reference back end that runs programs the library's way.
#include "Core/QuantumMachine/QVMRun.h"
#include "ReferenceBackend.h"
#include "TestSupport.h"

#include <cmath>
#include <exception>
#include <functional>
#include <string>

namespace testing_programs {
using namespace Vantrel3;

inline QProg make_qif(std::vector<std::pair<CBitConditionExpression, QProg>> branches) {
    QProg p;
    p.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    p.kind = QIF;
    p.control_flow = true;
    for (auto& [c, b] : branches) p.add_condition_branch(c, b);
    p.finished_branch();
    return p;
}

inline QProg make_qwhile(std::vector<size_t> bits, const QProg& body) {
    QProg p;
    p.loop_condition = CBitConditionExpression(bits);
    p.kind = QWHILE;
    p.control_flow = true;
    QProg b = body;
    b.control_flow = true;
    p << b;
    return p;
}

// Share of shots counted under `key`.
inline double share(const QResult& r, const std::string& key) {
    auto it = r.counts.find(key);
    return it == r.counts.end() ? 0.0 : double(it->second) / double(r.shots);
}

// Whether a share of `shots` draws fits probability p: its count lies in
// the exact binomial range at false-alarm rate `alpha`, by default a tenth
// of the rate allowed per test (no test makes more than ten such checks).
inline bool share_near(double observed, double p, size_t shots,
                       double alpha = test_support::kSamplingFalseAlarm / 10) {
    const size_t count = size_t(std::llround(observed * double(shots)));
    return test_support::binomial_range(shots, p, alpha).contains(count);
}

struct RefVM : QuantumState<testing_backend::ReferenceBackend> {
    RefVM() { set_optimize_status(false); }
    void run(QProg prog, size_t shots, NoiseModel model = NoiseModel()) { run_program(*this, std::move(prog), shots, model); }
    QResult& result() { return m_result; }
};

} // namespace testing_programs
