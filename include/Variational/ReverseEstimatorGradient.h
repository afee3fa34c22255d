#pragma once
// Gradients of expectation values by the adjoint method: one forward run, one
// application of the observable and one backward sweep over the segments of a
// template, each segment ending at a parametrised gate.
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Pauli/PauliOperator.h"
#include "Variational/AnsatzerTemplate.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"

namespace Vantrel3 {

class ReverseEstimatorGradient {
public:
    // One segment: the fixed gates up to and including one parametrised gate
    // (the last segment also holds the fixed gates after it), and a copy of
    // that gate's first parameter.
    struct Unitary {
        VQCParamSystem::ParamExpression m_expression;
        AnsatzerTemplate m_gates;
    };

    ReverseEstimatorGradient() = default;
    ReverseEstimatorGradient(std::shared_ptr<AnsatzerTemplate> ansatz, std::shared_ptr<Parameter> parameter);

    // Cuts the template into segments anew.
    void split();
    // Adds dE/dp of E = <psi|H|psi> for the bound values into the Parameter's
    // gradient accumulators, and E itself when asked.
    void run_unique(const PauliOperator& observable, bool with_expectation);
    void run_unique_V2(const PauliOperator&) {}
    // out += H * state, out resized to the state's length.
    void evolve_by_operator(const PauliOperator& observable, const std::vector<std::complex<double>>& state,
                            std::vector<std::complex<double>>& out);

    const std::vector<Unitary>& segments() const { return m_segments; }

private:
    std::string m_backend = "CPU";
    std::string m_second_name;
    int32_t m_integer = 0;
    std::unordered_set<std::string> m_gate_names{"rx", "ry", "rz", "cp", "crx", "cry", "crz"};
    std::shared_ptr<AnsatzerTemplate> m_template;
    std::vector<Unitary> m_segments;
    std::shared_ptr<Parameter> m_parameter;
    bool m_status = true;
    double m_value = 0.0;
};

// Rows of complex gradients filled by callers, with a text dump.
class EstimatorGradientResult {
public:
    std::vector<std::vector<double>> real_gradients() const;
    std::vector<std::vector<double>> imag_gradients() const;
    // Writes the rows to standard output: kind "REAL" the real parts, "IMAG"
    // the imaginary parts, anything else the complex numbers.
    void show_data(std::string kind) const;

    std::vector<std::vector<std::complex<double>>> m_gradients;
};

} // namespace Vantrel3
