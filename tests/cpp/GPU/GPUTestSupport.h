#pragma once
// Shared by the GPU host tests: a fake runtime with N devices installed for
// the test's duration, and a private System V IPC namespace for the whole
// test program, so the reservation table of these tests never meets one of
// another program (CI runs as root; without the right to unshare, the tests
// that need the table are skipped).
#include <sched.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "GPU/CudaRuntime.h"
#include "GPU/DeviceReservation.h"
#include "GPU/host/FakeCudaRuntime.h"
#include "TestSupport.h"

namespace gpu_testing {

inline bool private_ipc_namespace() {
    static const bool ok = ::unshare(CLONE_NEWIPC) == 0;
    return ok;
}

using cvec = std::vector<std::complex<double>>;

// A random state of unit norm (2 * k qubits also make a random 2^k x 2^k matrix).
inline cvec random_state(size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    cvec s(size_t(1) << n);
    double norm = 0;
    for (auto& a : s) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}

inline double max_diff(const cvec& a, const cvec& b) {
    if (a.size() != b.size()) return 1e300;
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Free bytes that leave room for exactly `amplitudes` amplitudes above the
// manager's 300 MiB reserve.
inline size_t room_for(size_t amplitudes) { return 314572800 + 16 * amplitudes; }

class FakeDevices : public ::testing::Test {
protected:
    void install(std::vector<QCuda::FakeRuntime::Device> devices) {
        fake = std::make_shared<QCuda::FakeRuntime>(std::move(devices));
        QCuda::set_runtime(fake);
    }
    void install(size_t count) { install(std::vector<QCuda::FakeRuntime::Device>(count)); }
    // A state of 2^n amplitudes split over the listed chunk sizes.
    void install_chunks(const std::vector<size_t>& amplitudes) {
        std::vector<QCuda::FakeRuntime::Device> d;
        for (size_t a : amplitudes) d.push_back({room_for(a), room_for(a)});
        install(d);
    }
    void SetUp() override {
        if (!private_ipc_namespace()) GTEST_SKIP() << "no private IPC namespace (needs CAP_SYS_ADMIN)";
        QCuda::reservation::set_wait_limit(std::chrono::milliseconds(3000));
        install(1);
    }
    void TearDown() override { QCuda::set_runtime(nullptr); }
    std::shared_ptr<QCuda::FakeRuntime> fake;
};

} // namespace gpu_testing
