#pragma once
// Eigen splits its products (and the products inside its SVDs) over the
// calling thread's OpenMP team once a product holds 50000 multiply-adds. For
// the bond matrices of a chain below a few hundred rows the team costs more
// than it saves: its threads mostly wait at barriers, and on a busy machine
// a 128 x 128 SVD took forty times longer on eight threads than on one.
// This guard runs Eigen on the calling thread for the scope of a small step
// by lowering the calling thread's own team size, and restores it after.
#include <omp.h>

namespace Vantrel3::detail {

// Below this bond dimension a step of the chain keeps Eigen on one thread.
inline constexpr long kMPSSerialEigenBelow = 256;

class SerialEigenScope {
public:
    explicit SerialEigenScope(bool serial) : m_saved(omp_get_max_threads()), m_active(serial && m_saved > 1) {
        if (m_active) omp_set_num_threads(1);
    }
    ~SerialEigenScope() {
        if (m_active) omp_set_num_threads(m_saved);
    }
    SerialEigenScope(const SerialEigenScope&) = delete;
    SerialEigenScope& operator=(const SerialEigenScope&) = delete;

private:
    int m_saved;
    bool m_active;
};

} // namespace Vantrel3::detail
