/*
 * Keeps the shape, labels and accumulated gradients of a parameter array whose values stay in a
 * caller's buffer. Elements are addressed by one flat position, with the last dimension running
 * fastest; NdArrayBase converts between it and multi-indices, and element labels map to it too.
 * Dimensions must be set before bind_data, which clears the gradients; from then on val_at reads
 * the buffer and collect_gradient adds up contributions.
 */
#include "Variational/Parameter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace Vantrel3 {

namespace {
constexpr size_t kMaxSize = std::numeric_limits<size_t>::max();

// The element total of `dims`, or false when a size follows a product of 0 or
// the product would not stay strictly below the 64-bit limit.
bool product_of(const std::vector<size_t>& dims, size_t& total) {
    total = dims.front();
    for (size_t k = 1; k < dims.size(); ++k) {
        // Dividing the limit avoids an overflowing product, and testing total for 0 first avoids
        // dividing by zero. A trailing 0 is accepted, so {2,0} gives total 0 while {0,2} is
        // refused.
        if (total == 0 || dims[k] >= kMaxSize / total) return false;
        total *= dims[k];
    }
    return true;
}
} // namespace

void NdArrayBase::set_dim_info(const std::vector<size_t>& dims) {
    if (dims.empty()) return;
    size_t total = 0;
    if (!product_of(dims, total)) throw std::runtime_error("NdArrayBase : failed to set dim_size_s\n");
    std::vector<size_t> strides(dims.size());
    strides.back() = 1;
    // Each stride is the product of the sizes after it: {2,3,4} gives {12,4,1}. The total was
    // checked first, so these partial products cannot wrap. The members change only after this
    // point, so refused sizes leave the old shape in place.
    for (size_t k = dims.size() - 1; k > 0; --k) strides[k - 1] = strides[k] * dims[k];
    m_dims = dims;
    m_strides = std::move(strides);
    m_total = total;
}

size_t NdArrayBase::flat_position(const std::vector<size_t>& idxs, bool allow_total) const {
    size_t sum = 0;
    // An empty multi-index names position 0, which an empty array does not hold.
    if (idxs.empty() && !allow_total && m_total == 0) throw IndexOutOfBoundsException();
    // With dims {2,3} and strides {3,1}, {1,2} gives 3 + 2 = 5. Missing trailing indices count as
    // 0, and at() throws when there are more indices than dimensions.
    for (size_t i = 0; i < idxs.size(); ++i) {
        const size_t stride = m_strides.at(i);
        size_t step = 0;
        if (__builtin_mul_overflow(idxs[i], stride, &step) || __builtin_add_overflow(sum, step, &sum))
            throw IndexOutOfBoundsException();
        if (allow_total ? sum > m_total : sum >= m_total) throw IndexOutOfBoundsException();
    }
    return sum;
}

std::vector<size_t> NdArrayBase::indices_of(size_t pos) const {
    std::vector<size_t> idx;
    idx.reserve(m_strides.size());
    for (size_t s : m_strides) {
        // A size of 0 makes the strides before it 0, and dividing by them must be avoided.
        if (s == 0) {
            idx.push_back(0);
            continue;
        }
        // Reverses flat_position: for strides {3,1}, position 5 gives 5/3 = 1, then the remainder
        // 2 gives 2.
        idx.push_back(pos / s);
        pos %= s;
    }
    return idx;
}

size_t Parameter::dim_size_of(size_t dim) const {
    if (dim >= m_shape.dims().size()) throw std::runtime_error("Parameter: Error dim out range");
    return m_shape.dims()[dim];
}

size_t Parameter::dim_size_of(std::string label) const {
    auto it = m_dim_label_indices.find(label);
    if (it == m_dim_label_indices.end()) throw std::runtime_error("Parameter: no dim_label(" + label + ")");
    return m_shape.dims().at(it->second);
}

std::string Parameter::label_of_dim(size_t dim) const {
    if (dim >= m_dim_labels.size()) throw std::runtime_error("Parameter: Error dim out range");
    return m_dim_labels[dim];
}

std::string Parameter::label_of_element_at(size_t pos) const {
    auto it = m_element_labels.find(pos);
    // An empty string stands for "no label"; ParamExpression::to_string then prints the indices
    // instead.
    return it == m_element_labels.end() ? std::string() : it->second;
}

size_t Parameter::pos_at(std::vector<size_t> idxs) const {
    return m_shape.flat_position(idxs, false);
}

size_t Parameter::pos_at(std::string label) const {
    auto it = m_label_positions.find(label);
    if (it == m_label_positions.end())
        throw std::runtime_error("Parameter: Error, pos_at, no element with label(" + label + ")");
    return it->second;
}

size_t Parameter::pos_at(std::vector<size_t> idxs, const std::string& label) {
    // Tested before anything is stored, so a label already in use is refused without changing
    // either map.
    if (m_label_positions.count(label))
        throw std::runtime_error("Can't set same label to different data element of the parameter");
    set_label_of_element(idxs, label);
    return pos_at(std::move(idxs));
}

std::vector<size_t> Parameter::Nd_idx(size_t pos) const {
    // An outside position yields an empty list instead of an exception, so callers must be ready
    // for one.
    if (pos >= m_shape.total()) return {};
    return m_shape.indices_of(pos);
}

void Parameter::set_label_of_element(std::vector<size_t> idxs, std::string label) {
    const size_t pos = pos_at(std::move(idxs));
    // Both maps are filled together: one serves label_of_element_at, the other pos_at by label.
    m_element_labels[pos] = label;
    m_label_positions[std::move(label)] = pos;
}

void Parameter::reshape(const std::vector<size_t>& dim_size_s) {
    if (dim_size_s.empty()) return;
    NdArrayBase shape = m_shape;
    shape.set_dim_info(dim_size_s);
    // Build the new accumulators before touching anything, so a failed
    // allocation leaves the array as it was.
    std::vector<double> gradients(shape.total(), 0.0);
    // Gradients are carried over by flat position, not by multi-index: going from {2,3} to {4}
    // keeps the first four, and going to {8} keeps all six and leaves two zeros.
    std::copy_n(m_gradients.begin(), std::min(m_gradients.size(), gradients.size()), gradients.begin());
    m_shape = std::move(shape);
    m_gradients = std::move(gradients);
}

void Parameter::set_dims_info(const std::vector<size_t>& dim_size_s) {
    reshape(dim_size_s);
    m_dim_labels.resize(dim_size_s.size());
}

void Parameter::set_dims_info(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s) {
    if (dim_size_s.size() != dim_label_s.size())
        throw std::runtime_error(
            "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
    // Labels are checked before reshape, so a duplicate leaves the array untouched.
    std::unordered_set<std::string> seen;
    for (const auto& label : dim_label_s)
        if (!seen.insert(label).second)
            throw std::runtime_error("Parameter: Error, set_dims_info, can't use same labels");
    reshape(dim_size_s);
    m_dim_labels = dim_label_s;
    for (size_t i = 0; i < dim_label_s.size(); ++i) m_dim_label_indices[dim_label_s[i]] = i;
    // From here val_at returns 0.0 until bind_data is called again.
    m_bound = false;
}

void Parameter::bind_data(const double* data) {
    m_bound = true;
    if (m_shape.dims().empty()) throw std::runtime_error("NdArray: Before bind data,should set dims first");
    if (data == nullptr) throw std::runtime_error("NdArray: No data to bind");
    // Only the pointer is kept, so the buffer must outlive its use here and hold at least total()
    // values.
    m_data = data;
    // Gradients and the expectation accumulate, so new data has to start from zero.
    std::fill(m_gradients.begin(), m_gradients.end(), 0.0);
    m_expectation = 0.0;
}

void Parameter::unbind_data() {
    m_data = nullptr;
    m_bound = false;
}

void Parameter::check_position(size_t pos, const char* where) const {
    if (pos >= m_shape.total())
        throw std::runtime_error(std::string("Parameter: Error, ") + where + ", position " + std::to_string(pos) +
                                 " out of range (size " + std::to_string(m_shape.total()) + ")");
}

double Parameter::val_at(size_t pos) const {
    // Without bound data each position reads as 0.0, even one outside the array, because this
    // return precedes the range check.
    if (!m_bound) return 0.0;
    if (m_data == nullptr) throw std::runtime_error("NdArray: No data is bound");
    check_position(pos, "val_at");
    return m_data[pos];
}

double Parameter::gradient_at(size_t pos) const {
    check_position(pos, "gradient_at");
    return m_gradients[pos];
}

void Parameter::collect_gradient(size_t pos, double g) {
    check_position(pos, "collect_gradient");
    // Adds instead of assigning, since several expressions, or several uses within one, may
    // contribute to the same element.
    m_gradients[pos] += g;
}

void Parameter::set_gradient_zero(size_t pos) {
    check_position(pos, "set_gradient_zero");
    m_gradients[pos] = 0.0;
}

} // namespace Vantrel3
