#pragma once
// Gradient records handed out by variational circuits: plain values holding
// copies, shaped like the parameter array they were computed for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Variational/Parameter.h"

namespace Vantrel3 {

// Differentiation method of the gradient operations; every value computes by
// the adjoint method.
enum DiffMethod : uint32_t {
    ADJOINT_DIFF = 1,
};

namespace AnsatzerResult {

class ResGradients {
public:
    ResGradients() = default;
    ResGradients(std::vector<double> gradients, NdArrayBase shape)
        : m_gradients(std::move(gradients)), m_shape(std::move(shape)) {}

    size_t size() const { return m_gradients.size(); }
    const std::vector<double>& gradients() const { return m_gradients; }
    const NdArrayBase& shape() const { return m_shape; }
    // The value at a flat position (range-checked, std::out_of_range).
    double at(size_t idx) const { return m_gradients.at(idx); }
    // The value at a multi-index under the shape's strides: more indices than
    // strides fail with std::out_of_range, a running position past the total
    // with IndexOutOfBoundsException, a position past the values with std::out_of_range.
    double at(const std::vector<size_t>& idxs) const;
    std::string to_string(bool with_title) const;

    std::vector<double> m_gradients;
    NdArrayBase m_shape;
};

class ResGradientsAndExpectation {
public:
    ResGradientsAndExpectation() = default;
    ResGradientsAndExpectation(ResGradients record, double expectation)
        : m_record(std::move(record)), m_expectation(expectation) {}

    double expectation_val() const { return m_expectation; }
    const ResGradients& record() const { return m_record; }
    const std::vector<double>& gradients() const { return m_record.m_gradients; }
    size_t size() const { return m_record.size(); }
    double at(size_t idx) const { return m_record.at(idx); }
    double at(const std::vector<size_t>& idxs) const { return m_record.at(idxs); }
    std::string to_string(bool with_title) const;

    ResGradients m_record;
    double m_expectation = 0.0;
};

template <class T> struct ResNRecordName;
template <> struct ResNRecordName<ResGradients> {
    static constexpr const char* name = "ResGradients";
    static constexpr const char* title = "(gradient(double)):";
};
template <> struct ResNRecordName<ResGradientsAndExpectation> {
    static constexpr const char* name = "ResGradientsAndExpectation";
    static constexpr const char* title = "((gradient and expectation)):";
};

// The records of a batched gradient call, one per parameter set, in set order.
template <class T> class ResN {
public:
    ResN() = default;
    explicit ResN(std::vector<T> results) : m_results(std::move(results)) {}

    size_t size() const { return m_results.size(); }
    T& at(size_t idx);
    const T& at(size_t idx) const;
    void push_back(T record) { m_results.push_back(std::move(record)); }
    const std::vector<T>& results() const { return m_results; }
    std::string to_string() const;

    std::vector<T> m_results;
};

extern template class ResN<ResGradients>;
extern template class ResN<ResGradientsAndExpectation>;

} // namespace AnsatzerResult
} // namespace Vantrel3
