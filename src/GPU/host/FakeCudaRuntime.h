#pragma once
// A CUDA runtime for the host build of the GPU back end: N devices with
// given memory and peer links, streams per device, error injection and a log
// of every call. Device memory is host memory (Thrust's CPP system), so a
// copy is a plain memcpy and a launch runs its thread bodies on the spot.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GPU/CudaRuntime.h"

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

// One fake device: its memory as cudaMemGetInfo reports it.
struct FakeDevice {
    size_t free_bytes = size_t(1) << 34;
    size_t total_bytes = size_t(1) << 34;
};

class FakeRuntime final : public Runtime {
public:
    using Device = FakeDevice;

    // Error codes the fake returns, with the runtime's texts.
    static constexpr int invalid_value = 1;
    static constexpr int memory_allocation = 2;
    static constexpr int no_device = 100;
    static constexpr int invalid_device = 101;
    static constexpr int invalid_resource_handle = 400;
    static constexpr int launch_failure = 719;

    explicit FakeRuntime(std::vector<Device> devices = {Device{}});

    // Peer access between every pair unless cleared here.
    void set_peer_access(int device, int peer, bool can);
    // The next `times` calls named `call` (after `skip` successful ones) fail with `code`.
    void fail(const std::string& call, int code, int times = 1, int skip = 0);
    const std::vector<std::string>& log() const { return m_log; }
    void clear_log() { m_log.clear(); }
    size_t count(const std::string& call) const;
    int current_device() const { return m_current; }
    size_t live_streams() const { return m_streams.size(); }
    bool peer_enabled(int device, int peer) const { return m_enabled.count({device, peer}) != 0; }
    std::vector<Device>& devices() { return m_devices; }

    int get_device_count(int& count) override;
    int set_device(int device) override;
    int mem_get_info(size_t& free_bytes, size_t& total_bytes) override;
    int device_can_access_peer(int& can, int device, int peer) override;
    int device_enable_peer_access(int peer) override;
    int device_disable_peer_access(int peer) override;
    int stream_create_non_blocking(stream_handle& stream) override;
    int stream_destroy(stream_handle stream) override;
    int stream_synchronize(stream_handle stream) override;
    int memcpy_async(void* dst, const void* src, size_t bytes, copy_kind kind, stream_handle stream) override;
    int get_last_error() override;
    std::string error_string(int code) override;
    void host_launch(const char* kernel, unsigned grid, unsigned block, stream_handle stream,
                     const std::function<void()>& body) override;

private:
    // Logs the call; returns the injected error for it, or 0.
    int enter(const std::string& call);
    bool valid_stream(stream_handle s) const;

    struct Injection {
        int code;
        int times;
        int skip;
    };
    std::vector<Device> m_devices;
    std::set<std::pair<int, int>> m_no_peer;
    std::set<std::pair<int, int>> m_enabled;
    std::map<std::string, Injection> m_injections;
    std::map<stream_handle, int> m_streams; // stream -> device
    std::vector<std::string> m_log;
    int m_current = 0;
    int m_last_error = 0;
    int m_next_stream = 1;
};

VANTREL3_GPU_NS_END
} // namespace QCuda
