#pragma once
// Every CUDA runtime call of the GPU back end goes through QCuda::Runtime:
// the library's device build talks to the real runtime, the host build of
// the tests to a fake one (several devices with given memory, peer access,
// streams, error injection and a call log). Thrust's own allocations and
// algorithms are not routed here.
//
// Calls return the runtime's error code (0 is success); check() turns a code
// into std::runtime_error carrying the runtime's own text for it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "GPU/GPUNamespace.h"

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

// The stream handle as the runtime hands it out (a cudaStream_t).
using stream_handle = void*;

// Codes the back end treats specially; the device build checks that they
// equal the runtime's.
inline constexpr int success_code = 0;
inline constexpr int peer_access_already_enabled_code = 704;
inline constexpr int peer_access_not_enabled_code = 705;

enum class copy_kind { host_to_device, device_to_host, device_to_device };

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual int get_device_count(int& count) = 0;
    virtual int set_device(int device) = 0;
    virtual int mem_get_info(size_t& free_bytes, size_t& total_bytes) = 0;
    virtual int device_can_access_peer(int& can, int device, int peer) = 0;
    virtual int device_enable_peer_access(int peer) = 0;
    virtual int device_disable_peer_access(int peer) = 0;
    virtual int stream_create_non_blocking(stream_handle& stream) = 0;
    virtual int stream_destroy(stream_handle stream) = 0;
    virtual int stream_synchronize(stream_handle stream) = 0;
    virtual int memcpy_async(void* dst, const void* src, size_t bytes, copy_kind kind, stream_handle stream) = 0;
    // The error of the last launch on the current device (cleared by reading).
    virtual int get_last_error() = 0;
    virtual std::string error_string(int code) = 0;
    // Host build only: runs a launch's thread bodies on the host. The device
    // build launches kernels itself and never calls this.
    virtual void host_launch(const char* kernel, unsigned grid, unsigned block, stream_handle stream,
                             const std::function<void()>& body) {
        body();
    }
};

// The runtime in use: the real one in the device build; in the host build the
// one installed by set_runtime (before that, one that reports no device).
Runtime& runtime();
// Installs a runtime (tests); a null pointer goes back to the default.
void set_runtime(std::shared_ptr<Runtime> r);

// Throws std::runtime_error with the runtime's text unless code is success.
void check(int code);

VANTREL3_GPU_NS_END
} // namespace QCuda
