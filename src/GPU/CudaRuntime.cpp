/*
 * Keeps the one runtime object that the GPU back end calls through. An installed runtime wins;
 * with none installed, calls fall through to the default, which in the host build fails device
 * calls with one fixed code. Error codes become exceptions here, worded by whichever runtime is in
 * use at that moment.
 */
#include "GPU/CudaRuntime.h"

#include <mutex>
#include <stdexcept>

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

#ifdef VANTREL3_GPU_HOST_SIM
namespace {
// The host build's runtime before a test installs one: no device at all.
class NoDeviceRuntime final : public Runtime {
    static constexpr int no_device = 100;

public:
    int get_device_count(int& count) override {
        // Set despite the error, so a caller that looks only at the count sees zero devices.
        count = 0;
        return no_device;
    }
    int set_device(int) override { return no_device; }
    int mem_get_info(size_t&, size_t&) override { return no_device; }
    int device_can_access_peer(int&, int, int) override { return no_device; }
    int device_enable_peer_access(int) override { return no_device; }
    int device_disable_peer_access(int) override { return no_device; }
    int stream_create_non_blocking(stream_handle&) override { return no_device; }
    int stream_destroy(stream_handle) override { return no_device; }
    int stream_synchronize(stream_handle) override { return no_device; }
    int memcpy_async(void*, const void*, size_t, copy_kind, stream_handle) override { return no_device; }
    // Succeeds, unlike the device calls: host_launch is inherited and runs its body here without
    // raising a device error.
    int get_last_error() override { return success_code; }
    std::string error_string(int code) override {
        return code == no_device ? "no CUDA-capable device is detected" : "unknown error";
    }
};
} // namespace

Runtime& default_runtime() {
    static NoDeviceRuntime r;
    return r;
}
#else
Runtime& default_runtime(); // the real runtime, CudaRuntimeReal.cpp
#endif

namespace {
std::shared_ptr<Runtime>& installed() {
    static std::shared_ptr<Runtime> r;
    return r;
}
} // namespace

Runtime& runtime() {
    auto& r = installed();
    // Looked up afresh on each call, so a reference kept across set_runtime may dangle once the
    // old runtime's last owner lets go.
    return r ? *r : default_runtime();
}

void set_runtime(std::shared_ptr<Runtime> r) { installed() = std::move(r); }

void check(int code) {
    if (code != success_code) throw std::runtime_error(runtime().error_string(code));
}

VANTREL3_GPU_NS_END
} // namespace QCuda
