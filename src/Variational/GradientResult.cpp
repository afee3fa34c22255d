/*
 * Gives bounds-checked access to gradient results and renders them as text. Gradients are held
 * flat, and a shape translates between positions and multi-indices. The text nests: a list asks
 * each record for its untitled form, and a record with an expectation embeds its gradients
 * likewise.
 */
#include "Variational/GradientResult.h"

#include <sstream>
#include <stdexcept>

namespace Vantrel3 {
namespace AnsatzerResult {

// The shape lets a position equal to its total through, so the vector's own at() makes the last
// bounds check.
double ResGradients::at(const std::vector<size_t>& idxs) const {
    return m_gradients.at(m_shape.flat_position(idxs, true));
}

std::string ResGradients::to_string(bool with_title) const {
    std::ostringstream os;
    if (with_title) os << "{gradient(double):";
    os << "{";
    for (size_t k = 0; k < m_gradients.size(); ++k) {
        if (k) os << ",";
        os << "Parameter.at([";
        const auto idx = m_shape.indices_of(k);
        for (size_t i = 0; i < idx.size(); ++i) os << (i ? "," : "") << idx[i];
        os << "]):" << m_gradients[k];
    }
    os << "}";
    if (with_title) os << "}";
    return os.str();
}

std::string ResGradientsAndExpectation::to_string(bool with_title) const {
    std::ostringstream os;
    if (with_title) os << "(gradient and expectation)";
    os << "{\"expectation\":" << m_expectation << ",\"gradients\":" << m_record.to_string(false) << "}";
    return os.str();
}

template <class T> T& ResN<T>::at(size_t idx) {
    if (idx >= m_results.size())
        throw std::runtime_error(std::string("ResN<") + ResNRecordName<T>::name + ">::at : idx out of range\n");
    return m_results[idx];
}

template <class T> const T& ResN<T>::at(size_t idx) const { return const_cast<ResN<T>*>(this)->at(idx); }

template <class T> std::string ResN<T>::to_string() const {
    std::string out = ResNRecordName<T>::title;
    out += "[";
    for (size_t i = 0; i < m_results.size(); ++i) {
        if (i) out += ",";
        out += m_results[i].to_string(false);
    }
    out += "]";
    return out;
}

// The template bodies live in this source file, so another record type needs its own instantiation
// here to link.
template class ResN<ResGradients>;
template class ResN<ResGradientsAndExpectation>;

} // namespace AnsatzerResult
} // namespace Vantrel3
