/*
 * Builds a circuit whose gate angles may be expressions over a parameter array, and turns buffers
 * of values into concrete circuits or gradients. Gates go into a template that shares one array
 * with the estimator and with the expressions handed out by Param. A computation locks the array,
 * checks the positions the gates read, binds a pointer to the caller's values and then runs the
 * template or the estimator. Results are built before the guard unbinds the array and the lock is
 * released. The Hamiltonian overloads convert the observable and forward, so the locking and
 * binding live in the PauliOperator overloads.
 */
#include "Variational/VariationalQuantumCircuit.h"

#include <iostream>
#include <set>
#include <stdexcept>

#include "Core/Utilities/Stop.h"

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamPlaceholder;

namespace {
// Unbinds the parameter array when a computation returns or throws, so the
// array never keeps a pointer to the caller's buffer between calls.
struct BindingGuard {
    explicit BindingGuard(Parameter& p) : parameter(p) {}
    ~BindingGuard() { parameter.unbind_data(); }
    // A copied guard would unbind the array a second time, possibly while the original's
    // computation still reads it.
    BindingGuard(const BindingGuard&) = delete;
    BindingGuard& operator=(const BindingGuard&) = delete;
    Parameter& parameter;
};

// Exclusive use of a parameter array shared by copies of a circuit.
using ComputationLock = std::lock_guard<std::recursive_mutex>;
} // namespace

// The template and the estimator receive the same array object, so values bound through
// m_parameter are the ones both of them work with. The estimator is built last because it is
// constructed from the other two members.
VariationalQuantumCircuit::VariationalQuantumCircuit(bool pre_split)
    : m_parameter(std::make_shared<Parameter>()), m_template(std::make_shared<AnsatzerTemplate>()),
      m_pre_split(pre_split) {
    m_template->set_parameter(m_parameter);
    m_estimator = ReverseEstimatorGradient(m_template, m_parameter);
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const QGate& gate) {
    m_template->append(gate);
    return *this;
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const QCircuit& circuit) {
    m_template->append(circuit);
    return *this;
}

// No position is compared with the array size here. That waits for check_positions, so the array
// can still be resized after gates have been added.
VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const VariationalQuantumGate& vqgate) {
    m_template->append(vqgate);
    return *this;
}

// Keys of position_map are positions in the array of sub_vqc, values are positions in this
// circuit's array. With the entry 0 to 5, what a gate read at position 0 there is to be read at
// position 5 here.
VariationalQuantumCircuit& VariationalQuantumCircuit::append(const VariationalQuantumCircuit& sub_vqc,
                                                             const std::unordered_map<size_t, size_t>& position_map) {
    const size_t sub_total = sub_vqc.mutable_parameter_total();
    const size_t own_total = mutable_parameter_total();
    // The whole map is checked before the first gate is added, so a bad entry throws and leaves
    // this circuit unchanged.
    for (const auto& [s, t] : position_map)
        if (s >= sub_total || t >= own_total)
            throw std::runtime_error("Ansatzer.append : the dict for mapping placeholders of self and subvqc are invalid.");
    // A snapshot of the gates: `sub_vqc` may share this circuit's template.
    const std::vector<VariationalQuantumGate> gates = sub_vqc.m_template->vqgates();
    // Each gate is rebuilt on this circuit's array rather than added as it is, since one gate may
    // not mix expressions of different arrays and bind only fills this one.
    for (const auto& gate : gates) *this << gate.another_object(m_parameter, position_map);
    return *this;
}

// Translates pairs of placeholders into a position map and hands it to the other overload, which
// checks the ranges and adds the gates.
VariationalQuantumCircuit& VariationalQuantumCircuit::append(const VariationalQuantumCircuit& sub_vqc,
                                                             const std::vector<PlaceholderPair>& placeholder_map) {
    std::unordered_map<size_t, size_t> position_map;
    for (const auto& [left, right] : placeholder_map) {
        if (!left.is_variable() || !right.is_variable())
            throw std::runtime_error(
                "Ansatzer.append : the placeholders' map of self and subvqc are invalid. Here, each ParamExpression "
                "object should just have only one placeholder ");
        // The shared pointers are compared, so both sides must refer to the very same array
        // objects; an array with equal sizes and labels is refused. This also catches pairs
        // written in the wrong order when the two circuits have different arrays.
        if (left.parameter() != sub_vqc.m_parameter || right.parameter() != m_parameter)
            throw std::runtime_error(
                "Ansatzer.append : the placeholders' map of self and subvqc are invalid.parameters of self and subvqc "
                "are error. ParamExpression object with one subvqc's placeholder should be at left, and "
                "ParamExpression object with one self's placeholder should be at right");
        // A repeated left placeholder overwrites the earlier entry, so the last pair wins. Several
        // left placeholders may share one right placeholder.
        position_map[left.placeholder_idx()] = right.placeholder_idx();
    }
    // The map's size counts distinct left positions, not pairs. For a sub-circuit with 3
    // positions, three pairs that name only two of them give size 2 and are refused.
    if (position_map.size() != sub_vqc.mutable_parameter_total())
        throw std::runtime_error(
            "Ansatzer.append : the placeholders' map of self and subvqc are invalid. Should set all placeholders of "
            "subvqc");
    return append(sub_vqc, position_map);
}

// The dimensions belong to the array object, so each circuit or expression holding that array is
// affected, including gates added earlier.
void VariationalQuantumCircuit::set_Param(const std::vector<size_t>& dim_size_s) {
    m_parameter->set_dims_info(dim_size_s);
}

void VariationalQuantumCircuit::set_Param(const std::vector<size_t>& dim_size_s,
                                          const std::vector<std::string>& dim_label_s) {
    m_parameter->set_dims_info(dim_size_s, dim_label_s);
}

std::vector<size_t> VariationalQuantumCircuit::get_Param_dims() const { return m_parameter->dims(); }

size_t VariationalQuantumCircuit::mutable_parameter_total() const { return m_parameter->size(); }

// Unlike the index overloads, this one translates no exception: whatever the label lookup throws
// reaches the caller as it is.
ParamExpression VariationalQuantumCircuit::Param(std::string label) const {
    return ParamExpression(ParamPlaceholder(m_parameter, m_parameter->pos_at(std::move(label))));
}

// The returned expression refers to the array and a position, not to a value, so it can be built
// before values are bound. An index out of bounds is reported as a runtime_error.
ParamExpression VariationalQuantumCircuit::Param(std::vector<size_t> idxs) const {
    try {
        return ParamExpression(ParamPlaceholder(m_parameter, m_parameter->pos_at(std::move(idxs))));
    } catch (const IndexOutOfBoundsException&) {
        throw std::runtime_error("Ansatzer Param: index out of bounds");
    }
}

ParamExpression VariationalQuantumCircuit::Param(std::vector<size_t> idxs, const std::string& emement_label) const {
    try {
        return ParamExpression(ParamPlaceholder(m_parameter, m_parameter->pos_at(std::move(idxs), emement_label)));
    } catch (const IndexOutOfBoundsException&) {
        throw std::runtime_error("Ansatzer Param: index out of bounds");
    }
}

std::vector<size_t> VariationalQuantumCircuit::qubits() const { return m_template->qubits(); }

std::string VariationalQuantumCircuit::display_debug_info() {
    std::string text = m_template->to_string();
    std::cout << text << std::endl;
    return text;
}

std::string VariationalQuantumCircuit::display_ansatz() { return display_debug_info(); }

// Guards against gates that were built for a larger array than the one now set. The variables are
// ordered, so testing the greatest is enough: with 6 values, position 5 passes and 6 throws. A
// circuit without variables passes even when the array is empty.
void VariationalQuantumCircuit::check_positions() const {
    const auto& vars = m_template->variables();
    if (!vars.empty() && *vars.rbegin() >= m_parameter->size())
        throw std::runtime_error("Ansatzer: a gate reads parameter position " + std::to_string(*vars.rbegin()) +
                                 " but the parameter array holds " + std::to_string(m_parameter->size()) +
                                 " values");
}

// The array keeps the pointer, so the caller's buffer must stay alive until BindingGuard unbinds
// it.
void VariationalQuantumCircuit::bind(const double* values) { m_parameter->bind_data(values); }

// Fills out with one circuit per parameter set and returns the number of leading batch dimensions.
// The last dimensions of shape describe the array, those before them the batch. For an array of
// two dimensions holding 6 values, shape {4, 3, 2} gives k = 1 and 4 sets, and set 2 starts at
// values + 12.
size_t VariationalQuantumCircuit::generate_qcircuit(const double* values, const std::vector<size_t>& shape,
                                                    std::vector<QCircuit>& out) {
    // The subtraction is unsigned, so shape needs at least as many entries as the array has
    // dimensions.
    const size_t k = shape.size() - m_parameter->dims_total();
    // Starting from 1 makes a shape without batch dimensions mean a single set. A zero batch
    // dimension makes the product 0, and out ends up empty.
    size_t sets = 1;
    for (size_t i = 0; i < k; ++i)
        if (__builtin_mul_overflow(sets, shape.at(i), &sets))
            throw std::runtime_error("Ansatzer: the number of parameter sets is too large");
    const size_t total = m_parameter->size();
    // Keeps the offset i * total below from wrapping around. The test for a zero total also avoids
    // a division by zero.
    if (sets != 0 && total != 0 && sets > SIZE_MAX / total)
        throw std::runtime_error("Ansatzer: the number of parameter sets is too large");
    // Held across the loop because each pass rebinds the shared array; another computation could
    // otherwise swap the pointer between bind and the conversion.
    ComputationLock lock(m_parameter->computation_mutex());
    if (sets != 0) check_positions();
    out.resize(sets);
    // Declared after the lock and so destroyed before it: the array is unbound while the mutex is
    // still held. The gradient methods rely on the same order.
    BindingGuard guard(*m_parameter);
    for (size_t i = 0; i < sets; ++i) {
        QCircuit circuit;
        bind(values + i * total);
        m_template->to_qcircuit_by_reset(circuit, false);
        out[i] = circuit;
    }
    return k;
}

AnsatzerResultOld VariationalQuantumCircuit::apply_params(const double* values, const std::vector<size_t>& shape) {
    std::vector<QCircuit> circuits;
    const size_t k = generate_qcircuit(values, shape, circuits);
    std::vector<size_t> dims(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(k));
    // Without batch dimensions the single circuit is still stored under a one-element shape, so
    // the result has dimensions {1} rather than none.
    if (k == 0) dims = {1};
    AnsatzerResultOld result;
    result.set_data(std::move(circuits), dims);
    return result;
}

// The cast selects the const reference overload explicitly; a const rvalue offers nothing to move
// from.
AnsatzerResultOld VariationalQuantumCircuit::apply_params(const double* values, const std::vector<size_t>&& shape) {
    return apply_params(values, static_cast<const std::vector<size_t>&>(shape));
}

AnsatzerResultOld VariationalQuantumCircuit::operator()(const double* values, const std::vector<size_t>& shape) {
    return apply_params(values, shape);
}

// Runs the estimator once over the bound values. The gradients are read from the array afterwards,
// and the return value is complete before the guard and the lock are destroyed.
AnsatzerResult::ResGradients VariationalQuantumCircuit::get_gradients(const double* params,
                                                                      const PauliOperator& observable, DiffMethod) {
    ComputationLock lock(m_parameter->computation_mutex());
    detail::StopCall stop_call;
    check_positions();
    BindingGuard guard(*m_parameter);
    bind(params);
    // Repeated on each call, since gates may have been appended since the last one.
    m_estimator.split();
    m_estimator.run_unique(observable, false);
    return ResGradients(m_parameter->gradients(), m_parameter->shape());
}

AnsatzerResult::ResGradients VariationalQuantumCircuit::get_gradients(const double* params,
                                                                      const Hamiltonian& observable,
                                                                      DiffMethod diff_method) {
    return get_gradients(params, observable.paulis(), diff_method);
}

AnsatzerResult::ResGradientsAndExpectation VariationalQuantumCircuit::get_gradients_and_expectation(
    const double* params, const PauliOperator& observable, DiffMethod) {
    ComputationLock lock(m_parameter->computation_mutex());
    detail::StopCall stop_call;
    check_positions();
    BindingGuard guard(*m_parameter);
    bind(params);
    m_estimator.split();
    // Passing true goes with reading expectation_val below; the overloads that return gradients
    // alone pass false.
    m_estimator.run_unique(observable, true);
    return ResGradientsAndExpectation(ResGradients(m_parameter->gradients(), m_parameter->shape()),
                                      m_parameter->expectation_val());
}

AnsatzerResult::ResGradientsAndExpectation VariationalQuantumCircuit::get_gradients_and_expectation(
    const double* params, const Hamiltonian& observable, DiffMethod diff_method) {
    return get_gradients_and_expectation(params, observable.paulis(), diff_method);
}

// Handles several parameter sets stored back to back in params, which must hold param_group_total
// times the array size. A total of zero returns an empty result, though positions are still
// checked.
AnsatzerResult::ResN<AnsatzerResult::ResGradients> VariationalQuantumCircuit::get_gradients(
    const double* params, const PauliOperator& observable, size_t param_group_total, DiffMethod) {
    ComputationLock lock(m_parameter->computation_mutex());
    detail::StopCall stop_call;
    check_positions();
    BindingGuard guard(*m_parameter);
    // Done once, before the first bind, so splitting must not depend on bound values; the gates
    // stay the same for all groups.
    m_estimator.split();
    AnsatzerResult::ResN<ResGradients> results;
    const size_t total = m_parameter->size();
    for (size_t i = 0; i < param_group_total; ++i) {
        // Called between groups, not within one. If it throws, the results gathered so far are
        // lost, but the guard still unbinds the array and the lock is released.
        check_stop();
        bind(params + i * total);
        m_estimator.run_unique(observable, false);
        results.push_back(ResGradients(m_parameter->gradients(), m_parameter->shape()));
    }
    return results;
}

AnsatzerResult::ResN<AnsatzerResult::ResGradients> VariationalQuantumCircuit::get_gradients(
    const double* params, const Hamiltonian& observable, size_t param_group_total, DiffMethod diff_method) {
    return get_gradients(params, observable.paulis(), param_group_total, diff_method);
}

AnsatzerResult::ResN<AnsatzerResult::ResGradientsAndExpectation>
VariationalQuantumCircuit::get_gradients_and_expectation(const double* params, const PauliOperator& observable,
                                                         size_t param_group_total, DiffMethod) {
    ComputationLock lock(m_parameter->computation_mutex());
    detail::StopCall stop_call;
    check_positions();
    BindingGuard guard(*m_parameter);
    m_estimator.split();
    AnsatzerResult::ResN<ResGradientsAndExpectation> results;
    const size_t total = m_parameter->size();
    for (size_t i = 0; i < param_group_total; ++i) {
        check_stop();
        bind(params + i * total);
        m_estimator.run_unique(observable, true);
        // Each group's result is taken before the next pass, which runs the estimator on the same
        // array again.
        results.push_back(ResGradientsAndExpectation(ResGradients(m_parameter->gradients(), m_parameter->shape()),
                                                     m_parameter->expectation_val()));
    }
    return results;
}

AnsatzerResult::ResN<AnsatzerResult::ResGradientsAndExpectation>
VariationalQuantumCircuit::get_gradients_and_expectation(const double* params, const Hamiltonian& observable,
                                                         size_t param_group_total, DiffMethod diff_method) {
    return get_gradients_and_expectation(params, observable.paulis(), param_group_total, diff_method);
}

// Rules are nested in three levels, and new entries go to the end of the last one. The entry added
// here has no inner list yet; the next call below creates it.
void ParamGenerator::add_CircuitParamGenerator() { m_rules.emplace_back(); }

void ParamGenerator::add_LayerCircuitParamGenerator() {
    if (m_rules.empty()) m_rules.emplace_back();
    m_rules.back().emplace_back();
}

// Creates the missing outer levels first, because back() on an empty vector is undefined. On an
// empty generator, one call leaves one outer entry with one inner list holding this rule.
void ParamGenerator::add_ParamGenerateRule(const Rule& rule) {
    if (m_rules.empty()) m_rules.emplace_back();
    if (m_rules.back().empty()) m_rules.back().emplace_back();
    m_rules.back().back().push_back(rule);
}

} // namespace Vantrel3
