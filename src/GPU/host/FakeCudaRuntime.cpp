/*
 * Simulates the CUDA runtime calls on host memory, so that device code can run and its error paths
 * can be provoked without a GPU. Each simulated call except error_string first passes through
 * enter, which logs it and may return an injected error before any argument is checked or state
 * changed. The calls share the current device, the live streams and the enabled peer pairs.
 * Launches return nothing, so their failures wait in m_last_error until get_last_error collects
 * them.
 */
#include "GPU/host/FakeCudaRuntime.h"

#include <algorithm>
#include <cstring>

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

FakeRuntime::FakeRuntime(std::vector<Device> devices) : m_devices(std::move(devices)) {}

// Links are directed: clearing (0, 1) leaves (1, 0) usable. Access that is already enabled is not
// revoked.
void FakeRuntime::set_peer_access(int device, int peer, bool can) {
    if (can) m_no_peer.erase({device, peer});
    else m_no_peer.insert({device, peer});
}

// One injection is kept per name, so a second call replaces the first. The name must be the part
// of the log entry before its first space, such as "launch" for launches of any kernel. With times
// = 2 and skip = 1, the first call passes, the next two fail and the fourth passes.
void FakeRuntime::fail(const std::string& call, int code, int times, int skip) {
    m_injections[call] = Injection{code, times, skip};
}

size_t FakeRuntime::count(const std::string& call) const {
    return static_cast<size_t>(std::count_if(m_log.begin(), m_log.end(), [&](const std::string& entry) {
        // A match must end at a word boundary: "cudaSetDevice 1" counts that entry but not
        // "cudaSetDevice 10", and "cudaSetDevice" counts both.
        return entry.compare(0, call.size(), call) == 0 && (entry.size() == call.size() || entry[call.size()] == ' ');
    }));
}

int FakeRuntime::enter(const std::string& call) {
    // Logged before the injection lookup, so failed calls are counted too.
    m_log.push_back(call);
    const std::string name = call.substr(0, call.find(' '));
    auto it = m_injections.find(name);
    if (it == m_injections.end()) return 0;
    if (it->second.skip > 0) {
        --it->second.skip;
        return 0;
    }
    // Copied out first because the erase below destroys the entry.
    const int code = it->second.code;
    if (--it->second.times <= 0) m_injections.erase(it);
    return code;
}

bool FakeRuntime::valid_stream(stream_handle s) const { return m_streams.count(s) != 0; }

int FakeRuntime::get_device_count(int& count) {
    if (int rc = enter("cudaGetDeviceCount")) return rc;
    // The count is written even when it is 0 and the call reports no_device.
    count = static_cast<int>(m_devices.size());
    return m_devices.empty() ? no_device : 0;
}

int FakeRuntime::set_device(int device) {
    if (int rc = enter("cudaSetDevice " + std::to_string(device))) return rc;
    if (device < 0 || device >= static_cast<int>(m_devices.size())) return invalid_device;
    m_current = device;
    return 0;
}

int FakeRuntime::mem_get_info(size_t& free_bytes, size_t& total_bytes) {
    if (int rc = enter("cudaMemGetInfo " + std::to_string(m_current))) return rc;
    free_bytes = m_devices[m_current].free_bytes;
    total_bytes = m_devices[m_current].total_bytes;
    return 0;
}

int FakeRuntime::device_can_access_peer(int& can, int device, int peer) {
    if (int rc = enter("cudaDeviceCanAccessPeer " + std::to_string(device) + " " + std::to_string(peer))) return rc;
    const int n = static_cast<int>(m_devices.size());
    if (device < 0 || device >= n || peer < 0 || peer >= n) return invalid_device;
    // A device is not its own peer: equal ordinals give can = 0, yet the call succeeds.
    can = device != peer && m_no_peer.count({device, peer}) == 0 ? 1 : 0;
    return 0;
}

int FakeRuntime::device_enable_peer_access(int peer) {
    if (int rc = enter("cudaDeviceEnablePeerAccess " + std::to_string(m_current) + " " + std::to_string(peer)))
        return rc;
    if (peer < 0 || peer >= static_cast<int>(m_devices.size())) return invalid_device;
    // The link runs from the current device to peer, so set_device decides which direction is
    // enabled.
    if (peer == m_current || m_no_peer.count({m_current, peer})) return invalid_value;
    // insert reports whether the pair was new, so enabling the same pair twice returns the
    // already-enabled code the second time.
    if (!m_enabled.insert({m_current, peer}).second) return peer_access_already_enabled_code;
    return 0;
}

int FakeRuntime::device_disable_peer_access(int peer) {
    if (int rc = enter("cudaDeviceDisablePeerAccess " + std::to_string(m_current) + " " + std::to_string(peer)))
        return rc;
    // An ordinal out of range was never enabled, so it gets the not-enabled code as well.
    if (m_enabled.erase({m_current, peer}) == 0) return peer_access_not_enabled_code;
    return 0;
}

int FakeRuntime::stream_create_non_blocking(stream_handle& stream) {
    if (int rc = enter("cudaStreamCreateWithFlags " + std::to_string(m_current))) return rc;
    // The counter starts at 1 and is not reused, so handles run 0x10, 0x20 and so on, never null,
    // and a destroyed handle does not become valid again.
    stream = reinterpret_cast<stream_handle>(static_cast<uintptr_t>(m_next_stream++) << 4);
    m_streams[stream] = m_current;
    return 0;
}

int FakeRuntime::stream_destroy(stream_handle stream) {
    if (int rc = enter("cudaStreamDestroy")) return rc;
    return m_streams.erase(stream) ? 0 : invalid_resource_handle;
}

int FakeRuntime::stream_synchronize(stream_handle stream) {
    if (int rc = enter("cudaStreamSynchronize")) return rc;
    // There is nothing to wait for: copies and launches finish before they return.
    return valid_stream(stream) ? 0 : invalid_resource_handle;
}

int FakeRuntime::memcpy_async(void* dst, const void* src, size_t bytes, copy_kind kind, stream_handle stream) {
    if (int rc = enter("cudaMemcpyAsync " + std::to_string(bytes))) return rc;
    if (!valid_stream(stream)) return invalid_resource_handle;
    // The guard lets a zero-byte copy pass without touching its pointers.
    if (bytes) std::memmove(dst, src, bytes);
    return 0;
}

int FakeRuntime::get_last_error() {
    if (int rc = enter("cudaGetLastError")) return rc;
    const int e = m_last_error;
    // Reading clears the error, so each one is reported once. An error injected into this call
    // returns earlier and leaves the pending one in place.
    m_last_error = 0;
    return e;
}

void FakeRuntime::host_launch(const char* kernel, unsigned grid, unsigned block, stream_handle stream,
                              const std::function<void()>& body) {
    // A launch that fails leaves the state alone and reports at cudaGetLastError.
    if (int rc = enter(std::string("launch ") + kernel)) {
        m_last_error = rc;
        return;
    }
    // A rejected launch does not run its body. A block of 1024 passes and 1025 fails.
    if (!valid_stream(stream) || grid == 0 || block == 0 || block > 1024) {
        m_last_error = invalid_value;
        return;
    }
    body();
}

std::string FakeRuntime::error_string(int code) {
    switch (code) {
    case 0: return "no error";
    case invalid_value: return "invalid argument";
    case memory_allocation: return "out of memory";
    case no_device: return "no CUDA-capable device is detected";
    case invalid_device: return "invalid device ordinal";
    case invalid_resource_handle: return "invalid resource handle";
    case peer_access_already_enabled_code: return "peer access is already enabled";
    case peer_access_not_enabled_code: return "peer access has not been enabled";
    case launch_failure: return "unspecified launch failure";
    default: return "unrecognized error code";
    }
}

VANTREL3_GPU_NS_END
} // namespace QCuda
