#pragma once
// The N-dimensional parameter array of a variational circuit: borrowed values,
// owned gradient accumulators and an accumulated expectation value.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel3 {

// A multi-index whose flat position falls outside an array. Carries no text of
// its own: what() is the standard library's generic exception text.
class IndexOutOfBoundsException : public std::exception {
public:
    ~IndexOutOfBoundsException() override = default;
};

// Shape record of a row-major N-dimensional array: sizes, strides and total.
class NdArrayBase {
public:
    const std::vector<size_t>& dims() const { return m_dims; }
    const std::vector<size_t>& strides() const { return m_strides; }
    size_t total() const { return m_total; }

    // Takes the shape of `dims`. An empty list changes nothing. A size after a
    // running product of 0, or a product that would not fit 64 bits, fails with
    // "NdArrayBase : failed to set dim_size_s\n" and leaves the shape as it was.
    void set_dim_info(const std::vector<size_t>& dims);

    // Flat position of a multi-index: sum of index times stride, indices past the
    // number of strides fail with std::out_of_range. The running sum must stay
    // below the total (or not above it when `allow_total` is set), else
    // IndexOutOfBoundsException; a product or sum that would wrap fails the same way.
    size_t flat_position(const std::vector<size_t>& idxs, bool allow_total = false) const;

    // The indices of a flat position under the strides, outermost first. A zero
    // stride (a dimension of size 0 after the first) gives the index 0.
    std::vector<size_t> indices_of(size_t pos) const;

private:
    std::vector<size_t> m_dims;
    std::vector<size_t> m_strides;
    size_t m_total = 0;
};

class Parameter {
public:
    Parameter() = default;

    size_t size() const { return m_shape.total(); }
    const std::vector<size_t>& dims() const { return m_shape.dims(); }
    size_t dims_total() const { return m_shape.dims().size(); }
    const NdArrayBase& shape() const { return m_shape; }

    size_t dim_size_of(size_t dim) const;
    size_t dim_size_of(std::string label) const;
    std::string label_of_dim(size_t dim) const;
    std::string label_of_element_at(size_t pos) const;

    size_t pos_at(std::vector<size_t> idxs) const;
    size_t pos_at(std::string label) const;
    size_t pos_at(std::vector<size_t> idxs, const std::string& label);
    size_t operator()(std::vector<size_t> idxs) const { return pos_at(std::move(idxs)); }
    size_t operator()(std::string label) const { return pos_at(std::move(label)); }
    size_t operator()(std::vector<size_t> idxs, const std::string& label) { return pos_at(std::move(idxs), label); }

    std::vector<size_t> Nd_idx(size_t pos) const;
    void set_label_of_element(std::vector<size_t> idxs, std::string label);

    void set_dims_info(const std::vector<size_t>& dim_size_s);
    void set_dims_info(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s);

    // Borrows the caller's buffer (at least size() doubles) and zeroes the
    // gradients and the expectation value.
    void bind_data(const double* data);
    // Forgets the borrowed buffer: every element reads 0.0 again, as before the
    // first binding. Gradients and the expectation value are kept.
    void unbind_data();
    bool is_bound() const { return m_bound; }

    // Every position below is checked against size(); a position outside the
    // array fails with std::runtime_error.
    double val_at(size_t pos) const;
    const std::vector<double>& gradients() const { return m_gradients; }
    double gradient_at(size_t pos) const;
    void collect_gradient(size_t pos, double g);
    void set_gradient_zero(size_t pos);
    double expectation_val() const { return m_expectation; }
    void collect_expectation_val(double v) { m_expectation += v; }

    // Held by a computation (binding, estimation and reading out the
    // gradients) for its whole length: circuits sharing this array and its
    // template then run one after another, as serial calls would. Recursive,
    // so an entry point may call another. A copy gets a lock of its own.
    std::recursive_mutex& computation_mutex() const { return m_lock.mutex; }

private:
    struct Lock {
        Lock() = default;
        Lock(const Lock&) {}
        Lock& operator=(const Lock&) { return *this; }
        mutable std::recursive_mutex mutex;
    };
    Lock m_lock;

    void check_position(size_t pos, const char* where) const;
    void reshape(const std::vector<size_t>& dim_size_s);

    std::unordered_map<size_t, std::string> m_element_labels;
    std::unordered_map<std::string, size_t> m_label_positions;
    std::vector<std::string> m_dim_labels;
    std::unordered_map<std::string, size_t> m_dim_label_indices;
    NdArrayBase m_shape;
    const double* m_data = nullptr;
    std::vector<double> m_gradients;
    bool m_bound = false;
    double m_expectation = 0.0;
};

} // namespace Vantrel3
