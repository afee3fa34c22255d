// The real CUDA runtime behind QCuda::Runtime (device build only). The
// library links the static runtime, so it loads on machines without a driver;
// every call then fails with the runtime's own error.
#include "GPU/CudaRuntime.h"

#include <cuda_runtime.h>

namespace QCuda {

// The methods below pass the runtime's codes through as plain ints, so comparisons with these
// constants hold only while the numbers agree; a mismatch stops the build.
static_assert(cudaSuccess == success_code);
static_assert(cudaErrorPeerAccessAlreadyEnabled == peer_access_already_enabled_code);
static_assert(cudaErrorPeerAccessNotEnabled == peer_access_not_enabled_code);

namespace {
cudaMemcpyKind cuda_kind(copy_kind k) {
    switch (k) {
    case copy_kind::host_to_device: return cudaMemcpyHostToDevice;
    case copy_kind::device_to_host: return cudaMemcpyDeviceToHost;
    default: return cudaMemcpyDeviceToDevice;
    }
}

class CudaRuntime final : public Runtime {
public:
    int get_device_count(int& count) override { return cudaGetDeviceCount(&count); }
    int set_device(int device) override { return cudaSetDevice(device); }
    int mem_get_info(size_t& free_bytes, size_t& total_bytes) override {
        return cudaMemGetInfo(&free_bytes, &total_bytes);
    }
    int device_can_access_peer(int& can, int device, int peer) override {
        return cudaDeviceCanAccessPeer(&can, device, peer);
    }
    // Acts on the current device and in one direction: it may then reach the peer's memory, not
    // the reverse. The 0 is the flags argument, which CUDA requires to be zero.
    int device_enable_peer_access(int peer) override { return cudaDeviceEnablePeerAccess(peer, 0); }
    int device_disable_peer_access(int peer) override { return cudaDeviceDisablePeerAccess(peer); }
    int stream_create_non_blocking(stream_handle& stream) override {
        // A typed local is needed because a void*& cannot be passed as a cudaStream_t*. Starting
        // from null keeps an indeterminate handle from reaching the caller if creation fails.
        cudaStream_t s = nullptr;
        // Non-blocking streams do not synchronize implicitly with the default stream, so any order
        // between the two must be made explicitly.
        const int rc = cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
        stream = s;
        return rc;
    }
    int stream_destroy(stream_handle stream) override { return cudaStreamDestroy(static_cast<cudaStream_t>(stream)); }
    int stream_synchronize(stream_handle stream) override {
        return cudaStreamSynchronize(static_cast<cudaStream_t>(stream));
    }
    int memcpy_async(void* dst, const void* src, size_t bytes, copy_kind kind, stream_handle stream) override {
        // Success may mean only that the copy was queued: both buffers must stay valid until the
        // stream has been synchronized, and an error can surface there.
        return cudaMemcpyAsync(dst, src, bytes, cuda_kind(kind), static_cast<cudaStream_t>(stream));
    }
    int get_last_error() override { return cudaGetLastError(); }
    std::string error_string(int code) override { return cudaGetErrorString(static_cast<cudaError_t>(code)); }
};
} // namespace

Runtime& default_runtime() {
    static CudaRuntime r;
    return r;
}

} // namespace QCuda
