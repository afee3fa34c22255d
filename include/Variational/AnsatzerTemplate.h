#pragma once
// The ordered variational and fixed gates of a variational circuit over one
// Parameter, turned into a concrete circuit forwards or daggered.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Variational/VariationalQuantumGate.h"

namespace Vantrel3 {

class AnsatzerTemplate {
public:
    AnsatzerTemplate() = default;
    // Shares `param` and locks the binding at once (also for an empty pointer).
    explicit AnsatzerTemplate(std::shared_ptr<const Parameter>& param);
    AnsatzerTemplate(const AnsatzerTemplate&) = default;
    AnsatzerTemplate(AnsatzerTemplate&& other) noexcept;
    AnsatzerTemplate& operator=(const AnsatzerTemplate&) = default;
    AnsatzerTemplate& operator=(AnsatzerTemplate&& other) noexcept;

    std::shared_ptr<const Parameter> parameter() const { return m_parameter; }
    size_t size() const { return m_vqgates.size(); }
    bool has_mutable_param() const { return m_has_mutable_param; }
    bool locked() const { return m_locked; }
    std::vector<VariationalQuantumGate>& vqgates() { return m_vqgates; }
    const std::vector<VariationalQuantumGate>& vqgates() const { return m_vqgates; }
    // Element count of the template's Parameter; 0 without one.
    size_t parameter_count() const;
    std::set<size_t>& variables() { return m_variables; }
    const std::set<size_t>& variables() const { return m_variables; }
    std::vector<size_t> qubits() const;
    std::string to_string() const;

    void append(VariationalQuantumGate gate);
    void append(const QGate& gate);
    void append(const QCircuit& circuit);
    // Appends the gates `other` holds at the call (also when `other` is this
    // template), each by the rules of the variational-gate append.
    void append(const AnsatzerTemplate& other);
    void collect_variables(VariationalQuantumGate& gate);
    void update_qubits(const std::vector<size_t>& qubits);
    void set_parameter(std::shared_ptr<const Parameter> param);
    void reset();
    AnsatzerTemplate& dagger_in_place();
    AnsatzerTemplate another_object(std::shared_ptr<Parameter> param,
                                    const std::unordered_map<size_t, size_t>& position_map) const;

    void to_qcircuit_by_reset(QCircuit& circuit, bool dagger);
    void to_qcircuit_by_append(QCircuit& circuit, bool dagger);

private:
    std::vector<VariationalQuantumGate> m_vqgates;
    std::shared_ptr<const Parameter> m_parameter;
    bool m_locked = false;
    bool m_has_mutable_param = false;
    std::set<size_t> m_variables;
    std::unordered_set<size_t> m_qubits;
};

} // namespace Vantrel3
