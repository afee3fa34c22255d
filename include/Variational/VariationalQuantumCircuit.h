/*
 * Turns a gate template over a parameter array into concrete circuits or gradients. An array is
 * sized first, expressions over its positions go into gates, and the gates are streamed or
 * appended into a template held by shared pointer. Numbers arrive later as raw doubles: they are
 * bound to the array, then read either to build circuits or by the adjoint estimator, which adds
 * its derivatives to the same Parameter object. A separate small table stores parameter rules by
 * circuit, layer and rule.
 */
#pragma once
// A variational circuit: a parameter array, a template of gates over it and
// the adjoint gradient estimator. Generates concrete circuits for parameter
// sets and computes gradients (and expectation values) of observables.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliOperator.h"
#include "Variational/AnsatzerResultOld.h"
#include "Variational/AnsatzerTemplate.h"
#include "Variational/GradientResult.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"
#include "Variational/ReverseEstimatorGradient.h"
#include "Variational/VariationalQuantumGate.h"

namespace Vantrel3 {

// Copying a circuit copies two shared pointers, so the copy refers to the same Parameter and
// template as its source. The estimator's segments are held by value and are duplicated.
class VariationalQuantumCircuit {
public:
    using ResGradients = AnsatzerResult::ResGradients;
    using ResGradientsAndExpectation = AnsatzerResult::ResGradientsAndExpectation;
    using PlaceholderPair = std::pair<VQCParamSystem::ParamExpression, VQCParamSystem::ParamExpression>;

    // `explicit` keeps a bare bool from converting into a circuit where one is expected, as in the
    // first argument of `append`.
    explicit VariationalQuantumCircuit(bool pre_split = true);

    // A QGate also converts implicitly to VariationalQuantumGate; this exact match is what takes a
    // plain gate.
    VariationalQuantumCircuit& operator<<(const QGate& gate);
    VariationalQuantumCircuit& operator<<(const QCircuit& circuit);
    VariationalQuantumCircuit& operator<<(const VariationalQuantumGate& vqgate);
    // Appends copies of `sub_vqc`'s gates (those it holds at the call, also when
    // it shares this circuit's template), positions translated through the map.
    VariationalQuantumCircuit& append(const VariationalQuantumCircuit& sub_vqc,
                                      const std::unordered_map<size_t, size_t>& position_map);
    VariationalQuantumCircuit& append(const VariationalQuantumCircuit& sub_vqc,
                                      const std::vector<PlaceholderPair>& placeholder_map);

    // These dimensions decide how a later `shape` is read: with {2, 3} here, a shape of {4, 2, 3}
    // has one leading entry, giving 4 sets of 6 values, 24 doubles in all.
    void set_Param(const std::vector<size_t>& dim_size_s);
    void set_Param(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s);
    std::vector<size_t> get_Param_dims() const;
    size_t mutable_parameter_total() const;
    std::shared_ptr<Parameter> parameter() { return m_parameter; }
    // Although const, this hands out a pointer to a mutable template, so edits made through it
    // change this circuit.
    std::shared_ptr<AnsatzerTemplate> ansatz_template() const { return m_template; }
    bool pre_split() const { return m_pre_split; }
    VQCParamSystem::ParamExpression Param(std::string label) const;
    VQCParamSystem::ParamExpression Param(std::vector<size_t> idxs) const;
    VQCParamSystem::ParamExpression Param(std::vector<size_t> idxs, const std::string& emement_label) const;
    // Brace lists of indices, which would otherwise also read as strings.
    VQCParamSystem::ParamExpression Param(std::initializer_list<size_t> idxs) const {
        // The explicit vector selects the vector overload; passing `idxs` on unchanged would call
        // this function again without end.
        return Param(std::vector<size_t>(idxs));
    }
    VQCParamSystem::ParamExpression Param(std::initializer_list<size_t> idxs, const std::string& emement_label) const {
        return Param(std::vector<size_t>(idxs), emement_label);
    }

    std::vector<size_t> qubits() const;
    std::string display_debug_info();
    std::string display_ansatz();

    // One circuit per parameter set; the sets are the leading entries of
    // `shape` beyond the array's own dimensions. Returns their number k.
    size_t generate_qcircuit(const double* values, const std::vector<size_t>& shape, std::vector<QCircuit>& out);
    AnsatzerResultOld apply_params(const double* values, const std::vector<size_t>& shape);
    // Takes temporaries; being const, the shape can be read but not moved from.
    AnsatzerResultOld apply_params(const double* values, const std::vector<size_t>&& shape);
    AnsatzerResultOld operator()(const double* values, const std::vector<size_t>& shape);

    // The pointer carries no length, so the caller must supply enough values for a full set.
    ResGradients get_gradients(const double* params, const PauliOperator& observable, DiffMethod diff_method);
    // The estimator accepts a PauliOperator, so a Hamiltonian has to reach it in that form.
    ResGradients get_gradients(const double* params, const Hamiltonian& observable, DiffMethod diff_method);
    // The adjoint run already has both psi and H psi, so E costs one more inner product and no
    // second simulation.
    ResGradientsAndExpectation get_gradients_and_expectation(const double* params, const PauliOperator& observable,
                                                             DiffMethod diff_method);
    ResGradientsAndExpectation get_gradients_and_expectation(const double* params, const Hamiltonian& observable,
                                                             DiffMethod diff_method);
    AnsatzerResult::ResN<ResGradients> get_gradients(const double* params, const PauliOperator& observable,
                                                     size_t param_group_total, DiffMethod diff_method);
    AnsatzerResult::ResN<ResGradients> get_gradients(const double* params, const Hamiltonian& observable,
                                                     size_t param_group_total, DiffMethod diff_method);
    AnsatzerResult::ResN<ResGradientsAndExpectation> get_gradients_and_expectation(const double* params,
                                                                                   const PauliOperator& observable,
                                                                                   size_t param_group_total,
                                                                                   DiffMethod diff_method);
    AnsatzerResult::ResN<ResGradientsAndExpectation> get_gradients_and_expectation(const double* params,
                                                                                   const Hamiltonian& observable,
                                                                                   size_t param_group_total,
                                                                                   DiffMethod diff_method);

private:
    // Refuses a template that reads positions the parameter array lacks.
    void check_positions() const;
    // Must come before the estimator runs, because `run_unique` takes no values and works on those
    // bound in the Parameter.
    void bind(const double* values);

    std::shared_ptr<Parameter> m_parameter;
    std::shared_ptr<AnsatzerTemplate> m_template;
    // Declared after the two pointers because members initialise in declaration order, and the
    // estimator's constructor takes both.
    ReverseEstimatorGradient m_estimator;
    bool m_pre_split = true;
};

// A table of parameter-generation rules: circuit levels of layers of rules.
class ParamGenerator {
public:
    using Rule = std::function<double(double)>;
    void add_CircuitParamGenerator();
    void add_LayerCircuitParamGenerator();
    void add_ParamGenerateRule(const Rule& rule);
    // The reference follows later additions, but references to inner vectors may dangle once an
    // outer one grows.
    const std::vector<std::vector<std::vector<Rule>>>& rules() const { return m_rules; }

private:
    // Indexed as circuit, layer, rule. Each std::function owns a copy of its callable, yet
    // anything captured by reference must outlive the table.
    std::vector<std::vector<std::vector<Rule>>> m_rules;
};

} // namespace Vantrel3
