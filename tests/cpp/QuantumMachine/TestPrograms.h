#pragma once
// Small builders shared by the machine tests: QIF and QWHILE programs, and a
// machine over the reference back end that runs programs the library's way.
#include "Core/QuantumMachine/QVMRun.h"
#include "ReferenceBackend.h"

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

inline std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Share of shots counted under `key`.
inline double share(const QResult& r, const std::string& key) {
    auto it = r.counts.find(key);
    return it == r.counts.end() ? 0.0 : double(it->second) / double(r.shots);
}

// A binomial share within five standard deviations of p.
inline bool share_near(double observed, double p, size_t shots) {
    const double sigma = std::sqrt(p * (1 - p) / double(shots));
    return std::abs(observed - p) <= 5 * sigma + 1e-12;
}

struct RefVM : QuantumState<testing_backend::ReferenceBackend> {
    RefVM() { set_optimize_status(false); }
    void run(QProg prog, size_t shots, NoiseModel model = NoiseModel()) { run_program(*this, std::move(prog), shots, model); }
    QResult& result() { return m_result; }
};

} // namespace testing_programs
