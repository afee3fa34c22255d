// Device manager, gate dispatch and state operations of the GPU back end.
#include "GPU/GPUGatesWrapper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <thrust/copy.h>
#include <thrust/device_vector.h>
#include <thrust/fill.h>

#include "Core/Utilities/Tools.h"
#include "GPU/CudaRuntime.h"
#include "GPU/DeviceReservation.h"
#include "GPU/FunGates.h"

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

struct device_state {
    int device_id = 0;
    size_t amplitude_count = 0;
    size_t first_index = 0;
    stream_handle stream = nullptr;
    thrust::device_vector<amplitude> state;
    thrust::device_vector<amplitude> matrix;
    thrust::device_vector<size_t> qubits;
    thrust::device_vector<device_data_ptr> chunks;
    std::shared_ptr<NormlizeFun> normalize_fun;
    std::shared_ptr<MeasureFun> measure_fun;
    std::shared_ptr<KernelFun> kernel_fun;
};

namespace {
// Peer links are a property of the process's device contexts: two managers
// that share a pair of devices share the link, and only the last one to go
// disables it.
std::map<std::pair<int, int>, int>& link_counts() {
    static std::map<std::pair<int, int>, int> counts;
    return counts;
}

// Groups [begin, end) of a k-target gate that a device handles: consecutive
// devices meet exactly, whatever their chunk sizes.
std::pair<uint64_t, uint64_t> group_range(const device_state& d, size_t k) {
    const uint64_t size = uint64_t(1) << k;
    const uint64_t begin = (d.first_index + size - 1) >> k;
    const uint64_t end = (d.first_index + d.amplitude_count + size - 1) >> k;
    return {begin, end};
}
} // namespace

VANTREL3_GPU_NS_END
} // namespace QCuda

VANTREL3_GPU_NS_BEGIN

using namespace QCuda;

DeviceQPU::DeviceQPU() { device_count(); }

DeviceQPU::~DeviceQPU() {
    try {
        device_data_unalloc();
        device_unlink();
        release_reservations();
        if (m_attached) reservation::detach();
    } catch (...) {
        // A destructor reports nothing; the table heals a lost hold itself.
    }
}

int DeviceQPU::device_count() {
    int count = 0;
    check(runtime().get_device_count(count));
    device_num = count;
    return count;
}

std::vector<chunk_info> DeviceQPU::chunk_layout() const {
    std::vector<chunk_info> out;
    for (const device_state* d : device_states) out.push_back({d->device_id, d->first_index, d->amplitude_count});
    return out;
}

bool DeviceQPU::device_data_alloc(size_t n) {
    if (n == 0) return false;
    if (!m_attached) {
        reservation::attach();
        m_attached = true;
    }
    std::vector<std::pair<int, size_t>> plan; // device, amplitudes
    auto choose = [&](const std::vector<int>& offered) {
        plan.clear();
        device_statuses.clear();
        for (int id : offered) {
            device_status s;
            s.device_id = id;
            check(runtime().set_device(id));
            check(runtime().mem_get_info(s.free_memory, s.total_memory));
            device_statuses.push_back(s);
        }
        size_t remaining = n;
        for (const device_status& s : device_statuses) {
            if (remaining == 0) break;
            const size_t capacity = std::min(
                max_device_amplitudes,
                s.free_memory > memory_reserve ? (s.free_memory - memory_reserve) / sizeof(amplitude) : 0);
            if (capacity == 0) continue;
            // Kernels on a split state reach every chunk: only devices that
            // all see one another share a state.
            bool linked = true;
            for (const auto& [other, count] : plan) {
                int there = 0, back = 0;
                check(runtime().device_can_access_peer(there, s.device_id, other));
                check(runtime().device_can_access_peer(back, other, s.device_id));
                linked = linked && there && back;
            }
            if (!linked) continue;
            const size_t take = std::min(remaining, capacity);
            plan.emplace_back(s.device_id, take);
            remaining -= take;
        }
        std::vector<int> ids;
        if (remaining != 0) {
            plan.clear();
            return ids;
        }
        for (const auto& [id, count] : plan) ids.push_back(id);
        return ids;
    };
    std::vector<int> held = reservation::reserve(device_num, choose);
    if (held.empty()) return false;
    m_reserved = held;
    try {
        size_t first = 0;
        for (const auto& [id, count] : plan) {
            check(runtime().set_device(id));
            auto* d = new device_state;
            device_states.push_back(d);
            d->device_id = id;
            d->amplitude_count = count;
            d->first_index = first;
            first += count;
            check(runtime().stream_create_non_blocking(d->stream));
            d->state.resize(count);
            thrust::fill(d->state.begin(), d->state.end(), amplitude(0.0, 0.0));
        }
        if (device_states.size() > 1) {
            for (device_state* d : device_states) {
                check(runtime().set_device(d->device_id));
                d->chunks.resize(device_states.size());
                device_data_ptr* base = thrust::raw_pointer_cast(d->chunks.data());
                std::vector<device_data_ptr> host(device_states.size());
                for (size_t j = 0; j < host.size(); ++j) {
                    host[j].count = device_states[j]->amplitude_count;
                    host[j].offset = device_states[j]->first_index;
                    host[j].data = thrust::raw_pointer_cast(device_states[j]->state.data());
                    host[j].next = j + 1 < host.size() ? base + j + 1 : nullptr;
                }
                thrust::copy(host.begin(), host.end(), d->chunks.begin());
            }
        }
        device_links();
    } catch (...) {
        device_data_unalloc();
        device_unlink();
        release_reservations();
        throw;
    }
    return true;
}

void DeviceQPU::device_data_unalloc() {
    for (device_state*& d : device_states) {
        if (runtime().set_device(d->device_id) == success_code && d->stream) runtime().stream_destroy(d->stream);
        delete d;
        d = nullptr;
    }
    device_states.clear();
    device_states.shrink_to_fit();
}

void DeviceQPU::release_reservations() {
    reservation::release(m_reserved);
    m_reserved.clear();
}

void DeviceQPU::device_data_init() {
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        thrust::fill(d->state.begin(), d->state.end(), amplitude(0.0, 0.0));
    }
}

void DeviceQPU::device_links() {
    auto& counts = link_counts();
    for (size_t i = 0; i < device_states.size(); ++i)
        for (size_t j = i + 1; j < device_states.size(); ++j) {
            const int a = device_states[i]->device_id, b = device_states[j]->device_id;
            for (auto [from, to] : {std::pair<int, int>{a, b}, std::pair<int, int>{b, a}}) {
                if (counts[{from, to}] == 0) {
                    check(runtime().set_device(from));
                    const int rc = runtime().device_enable_peer_access(to);
                    // Enabled already (by code outside this library): that is what we want.
                    if (rc != peer_access_already_enabled_code) check(rc);
                }
                ++counts[{from, to}];
                m_linked.emplace_back(from, to);
            }
        }
}

void DeviceQPU::device_unlink() {
    auto& counts = link_counts();
    for (auto [from, to] : m_linked) {
        if (--counts[{from, to}] > 0) continue;
        counts.erase({from, to});
        if (runtime().set_device(from) == success_code) runtime().device_disable_peer_access(to);
    }
    m_linked.clear();
}

bool DeviceQPU::init() {
    // Gates reach the devices as prepared gates: one functor per device runs
    // every body (KernelFun), beside the measurement's two.
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        d->measure_fun = std::make_shared<MeasureFun>();
        d->normalize_fun = std::make_shared<NormlizeFun>(0.0, false);
        d->kernel_fun = std::make_shared<KernelFun>();

        amplitude* matrix = thrust::raw_pointer_cast(d->matrix.data());
        for (BaseGateFun* f : {static_cast<BaseGateFun*>(d->measure_fun.get()),
                               static_cast<BaseGateFun*>(d->normalize_fun.get()),
                               static_cast<BaseGateFun*>(d->kernel_fun.get())}) {
            if (device_states.size() > 1) f->set_ptr(thrust::raw_pointer_cast(d->chunks.data()), matrix);
            else f->set_ptr(thrust::raw_pointer_cast(d->state.data()), matrix);
            f->set_qubit_num(qubit_num);
        }
    }
    return true;
}

void DeviceQPU::check_gate(const matrix_type& matrix, const std::vector<size_t>& all_qubits, size_t target_count,
                           bool check_matrix) const {
    if (device_states.empty()) throw std::runtime_error("Error: the GPU state has not been initialised.");
    if (target_count == 0 || target_count > max_gate_targets)
        throw std::runtime_error("Error: the GPU back end applies gates on 1 to " + std::to_string(max_gate_targets) +
                                 " target qubits, not " + std::to_string(target_count) + ".");
    const size_t d = size_t(1) << target_count;
    if (check_matrix && matrix.size() != d * d)
        throw std::runtime_error("Error: a gate on " + std::to_string(target_count) + " qubits needs a " +
                                 std::to_string(d * d) + "-entry matrix, not " + std::to_string(matrix.size()) +
                                 ".");
    std::vector<size_t> sorted = all_qubits;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw std::runtime_error("Repeated qubit positions found.");
    if (!sorted.empty() && sorted.back() >= qubit_num)
        throw std::runtime_error("Error: qubit " + std::to_string(sorted.back()) + " is outside the GPU state of " +
                                 std::to_string(qubit_num) + " qubits.");
}

void DeviceQPU::synchronize_all() {
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        check(runtime().stream_synchronize(d->stream));
    }
}

void DeviceQPU::prepare(size_t m) {
    if (m >= 64) throw std::runtime_error("Error: init_state size.");
    if (functors_ready && m == qubit_num) {
        device_data_init();
    } else {
        functors_ready = false;
        device_data_unalloc();
        device_unlink();
        release_reservations();
    }
    if (!functors_ready) {
        qubit_num = m;
        amplitude_num = size_t(1) << m;
        if (!device_data_alloc(amplitude_num)) throw std::runtime_error("memory out of range");
    }
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        d->qubits.resize(qubit_buffer_size);
        d->matrix.resize(matrix_buffer_size);
    }
    if (!functors_ready) functors_ready = init();
}

void DeviceQPU::write_amplitudes(const matrix_type& state) {
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        // std::complex<double> and thrust::complex<double> share their layout.
        check(runtime().memcpy_async(thrust::raw_pointer_cast(d->state.data()), state.data() + d->first_index,
                                     d->amplitude_count * sizeof(amplitude), copy_kind::host_to_device, d->stream));
        check(runtime().stream_synchronize(d->stream));
    }
}

bool DeviceQPU::init_state(size_t n, const matrix_type& state) {
    size_t m = n;
    if (!state.empty()) {
        if (state.size() < 2 || (state.size() & (state.size() - 1)) != 0)
            throw std::runtime_error("Error: init_state size.");
        double norm = 0.0;
        for (const auto& a : state) norm += std::norm(a);
        if (!(std::abs(norm - 1.0) <= 1e-6)) throw std::runtime_error("Error: init_state state.");
        m = static_cast<size_t>(std::countr_zero(state.size()));
    }
    prepare(m);
    if (state.empty()) {
        device_state* d = device_states.front();
        const amplitude one(1.0, 0.0);
        check(runtime().set_device(d->device_id));
        check(runtime().memcpy_async(thrust::raw_pointer_cast(d->state.data()), &one, sizeof one,
                                     copy_kind::host_to_device, d->stream));
        check(runtime().stream_synchronize(d->stream));
    } else {
        write_amplitudes(state);
    }
    return functors_ready;
}

void DeviceQPU::set_zero(size_t n) { prepare(n); }

void DeviceQPU::load(const matrix_type& amplitudes) {
    if (amplitudes.empty() || (amplitudes.size() & (amplitudes.size() - 1)) != 0)
        throw std::runtime_error("Error: init_state size.");
    prepare(static_cast<size_t>(std::countr_zero(amplitudes.size())));
    write_amplitudes(amplitudes);
}

void DeviceQPU::copy_state_from(DeviceQPU& other) {
    if (!other.has_state()) throw std::runtime_error("Error: the GPU state has not been initialised.");
    if (this != &other && has_state() && qubit_num == other.qubit_num) {
        // The same split on the same devices: copy chunk by chunk on the devices.
        bool same = device_states.size() == other.device_states.size();
        for (size_t i = 0; same && i < device_states.size(); ++i)
            same = device_states[i]->device_id == other.device_states[i]->device_id &&
                   device_states[i]->amplitude_count == other.device_states[i]->amplitude_count;
        if (same) {
            for (size_t i = 0; i < device_states.size(); ++i) {
                device_state* d = device_states[i];
                check(runtime().set_device(d->device_id));
                check(runtime().memcpy_async(thrust::raw_pointer_cast(d->state.data()),
                                             thrust::raw_pointer_cast(other.device_states[i]->state.data()),
                                             d->amplitude_count * sizeof(amplitude), copy_kind::device_to_device,
                                             d->stream));
            }
            synchronize_all();
            return;
        }
    }
    matrix_type host;
    other.get_qstate(host);
    load(host);
}

double DeviceQPU::squared_norm() {
    double sum = 0.0;
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        // With no target, group g is amplitude g: the device sums its own chunk.
        KernelFun& f = *d->kernel_fun;
        QCuda::gate_params p = f.params();
        p.target_count = 0;
        p.control_mask = 0;
        sum += exec_measure(p, device_states.size() > 1, d->first_index, d->first_index + d->amplitude_count,
                            d->stream);
    }
    return sum;
}

void DeviceQPU::exec_kernel(kernel_kind k, const std::vector<size_t>& targets, uint64_t control_mask,
                            const matrix_type& matrix) {
    if (device_states.empty()) throw std::runtime_error("Error: the GPU state has not been initialised.");
    const bool uses_matrix = !matrix.empty();
    check_gate(matrix, targets, targets.size(), uses_matrix);
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        KernelFun& f = *d->kernel_fun;
        f.load(k, uses_matrix, targets.data(), targets.size(), control_mask);
        f.set_matrix(matrix, false, d->stream);
        const auto [begin, end] = group_range(*d, targets.size());
        f.launch(begin, end, d->stream);
    }
    synchronize_all();
}

bool DeviceQPU::qubit_measure(size_t q) {
    if (q >= qubit_num || device_states.empty()) throw std::runtime_error("qubit measure error.");
    // As the CPU state's direct calls: a stream of its own for this call.
    Vantrel3::SampleStream once(Vantrel3::draw_stream_seed(Vantrel3::RandomEngine::General));
    return qubit_measure(q, once.uniform());
}

bool DeviceQPU::qubit_measure(size_t q, double u) {
    if (q >= qubit_num || device_states.empty()) throw std::runtime_error("qubit measure error.");
    const std::vector<size_t> qubit{q};
    double p0 = 0.0;
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        d->measure_fun->set_qubits(qubit, 1, d->stream);
        const auto [begin, end] = group_range(*d, 1);
        p0 += exec_measure(d->measure_fun->params(), device_states.size() > 1, begin, end, d->stream);
    }
    p0 = std::min(1.0, std::max(0.0, p0));
    // A certain outcome is taken whatever the draw, so the collapse never
    // divides by zero (as on the CPU).
    const bool outcome = p0 <= 0.0 ? true : p0 >= 1.0 ? false : p0 < u;
    const double factor = 1.0 / std::sqrt(outcome ? 1.0 - p0 : p0);
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        NormlizeFun& f = *d->normalize_fun;
        f.set_measure_out(factor, outcome);
        f.set_qubits(qubit, 1, d->stream);
        const auto [begin, end] = group_range(*d, 1);
        f.launch(begin, end, d->stream);
    }
    synchronize_all();
    return outcome;
}

void DeviceQPU::reset(size_t q) {
    if (qubit_measure(q)) exec_kernel(kernel_kind::x, std::vector<size_t>{q}, 0, {});
}

void DeviceQPU::probs_measure(const std::vector<size_t>& qubits, std::vector<double>& probs) {
    for (size_t q : qubits)
        if (q >= qubit_num) throw std::runtime_error("qubit measure error.");
    if (qubits.size() >= 64) throw std::runtime_error("qubit measure error.");
    matrix_type host;
    get_qstate(host);
    probs.assign(size_t(1) << qubits.size(), 0.0);
    for (size_t j = 0; j < host.size(); ++j) {
        size_t outcome = 0;
        for (size_t t = 0; t < qubits.size(); ++t) outcome |= ((j >> qubits[t]) & 1u) << t;
        probs[outcome] += std::norm(host[j]);
    }
}

void DeviceQPU::get_qstate(matrix_type& out) {
    if (device_states.empty()) {
        out.clear();
        return;
    }
    out.assign(amplitude_num, std::complex<double>(0.0, 0.0));
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        check(runtime().memcpy_async(out.data() + d->first_index, thrust::raw_pointer_cast(d->state.data()),
                                     d->amplitude_count * sizeof(amplitude), copy_kind::device_to_host, d->stream));
        check(runtime().stream_synchronize(d->stream));
    }
}

namespace {
// Another state's amplitudes where this state's kernels can read them: the
// other state's own chunk lists when both are laid out alike (same devices,
// same shares), otherwise a copy laid out like this state on its devices.
class other_view {
public:
    other_view(const std::vector<device_state*>& own, const std::vector<device_state*>& other, bool alike) : m_own(own) {
        if (alike) {
            for (device_state* d : other) m_access.push_back(access_of(*d, other.size()));
            return;
        }
        DeviceQPU::matrix_type host(own.back()->first_index + own.back()->amplitude_count);
        for (device_state* d : other) {
            check(runtime().set_device(d->device_id));
            check(runtime().memcpy_async(host.data() + d->first_index, thrust::raw_pointer_cast(d->state.data()),
                                         d->amplitude_count * sizeof(amplitude), copy_kind::device_to_host,
                                         d->stream));
            check(runtime().stream_synchronize(d->stream));
        }
        try {
            for (device_state* d : own) {
                check(runtime().set_device(d->device_id));
                m_copy.push_back(std::make_unique<copy_record>());
                copy_record& c = *m_copy.back();
                c.data.resize(d->amplitude_count);
                check(runtime().memcpy_async(thrust::raw_pointer_cast(c.data.data()), host.data() + d->first_index,
                                             d->amplitude_count * sizeof(amplitude), copy_kind::host_to_device,
                                             d->stream));
                check(runtime().stream_synchronize(d->stream));
            }
            if (own.size() > 1) {
                for (size_t k = 0; k < own.size(); ++k) {
                    check(runtime().set_device(own[k]->device_id));
                    copy_record& c = *m_copy[k];
                    c.chunks.resize(own.size());
                    device_data_ptr* base = thrust::raw_pointer_cast(c.chunks.data());
                    std::vector<device_data_ptr> list(own.size());
                    for (size_t j = 0; j < list.size(); ++j) {
                        list[j].count = own[j]->amplitude_count;
                        list[j].offset = own[j]->first_index;
                        list[j].data = thrust::raw_pointer_cast(m_copy[j]->data.data());
                        list[j].next = j + 1 < list.size() ? base + j + 1 : nullptr;
                    }
                    thrust::copy(list.begin(), list.end(), c.chunks.begin());
                }
            }
        } catch (...) {
            release();
            throw;
        }
        for (auto& c : m_copy)
            m_access.push_back(own.size() > 1 ? StateAccess{thrust::raw_pointer_cast(c->chunks.data()), nullptr}
                                              : StateAccess{nullptr, thrust::raw_pointer_cast(c->data.data())});
    }
    ~other_view() { release(); }
    other_view(const other_view&) = delete;
    other_view& operator=(const other_view&) = delete;

    // The access for the kernels of this state's k-th device.
    StateAccess operator[](size_t k) const { return m_access[k]; }

private:
    struct copy_record {
        thrust::device_vector<amplitude> data;
        thrust::device_vector<device_data_ptr> chunks;
    };
    static StateAccess access_of(device_state& d, size_t records) {
        if (records > 1) return StateAccess{thrust::raw_pointer_cast(d.chunks.data()), nullptr};
        return StateAccess{nullptr, thrust::raw_pointer_cast(d.state.data())};
    }
    // Each copy is freed with its own device current.
    void release() noexcept {
        for (size_t k = 0; k < m_copy.size(); ++k) {
            runtime().set_device(m_own[k]->device_id);
            m_copy[k].reset();
        }
        m_copy.clear();
    }
    const std::vector<device_state*>& m_own;
    std::vector<std::unique_ptr<copy_record>> m_copy;
    std::vector<StateAccess> m_access;
};

void require_state(bool has) {
    if (!has) throw std::runtime_error("Error: the GPU state has not been initialised.");
}
} // namespace

bool DeviceQPU::same_layout(const DeviceQPU& other) const {
    if (device_states.size() != other.device_states.size()) return false;
    for (size_t k = 0; k < device_states.size(); ++k) {
        const device_state& a = *device_states[k];
        const device_state& b = *other.device_states[k];
        if (a.device_id != b.device_id || a.first_index != b.first_index || a.amplitude_count != b.amplitude_count)
            return false;
    }
    return true;
}

std::complex<double> DeviceQPU::pauli_overlap(DeviceQPU& other, uint64_t x, uint64_t z, uint64_t projector) {
    require_state(has_state() && other.has_state());
    if (other.amplitude_num != amplitude_num)
        throw std::runtime_error("Error: GPU states of " + std::to_string(amplitude_num) + " and " +
                                 std::to_string(other.amplitude_num) + " amplitudes.");
    const other_view view(device_states, other.device_states, this == &other || same_layout(other));
    std::complex<double> sum = 0.0;
    for (size_t k = 0; k < device_states.size(); ++k) {
        device_state* d = device_states[k];
        check(runtime().set_device(d->device_id));
        sum += exec_pauli_overlap(thrust::raw_pointer_cast(d->state.data()), d->first_index, d->amplitude_count,
                                  view[k], x, z, projector, d->stream);
        check(runtime().stream_synchronize(d->stream));
    }
    return sum;
}

void DeviceQPU::add_pauli(DeviceQPU& in, uint64_t x, uint64_t z, uint64_t projector, std::complex<double> factor) {
    require_state(has_state() && in.has_state());
    if (&in == this || in.amplitude_num != amplitude_num)
        throw std::runtime_error("Error: add_pauli_term needs two distinct GPU states of one size.");
    const other_view view(device_states, in.device_states, same_layout(in));
    for (size_t k = 0; k < device_states.size(); ++k) {
        device_state* d = device_states[k];
        check(runtime().set_device(d->device_id));
        exec_pauli_add(thrust::raw_pointer_cast(d->state.data()), d->first_index, d->amplitude_count, view[k], x, z,
                       projector, factor, d->stream);
    }
    synchronize_all();
}

double DeviceQPU::branch_weight(const std::vector<size_t>& qubits, const matrix_type& matrix) {
    check_gate(matrix, qubits, qubits.size(), true);
    const bool split = device_states.size() > 1;
    double sum = 0.0;
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        KernelFun& f = *d->kernel_fun;
        f.load(kernel_kind::oracle, true, qubits.data(), qubits.size(), 0);
        f.set_matrix(matrix, false, d->stream);
        const auto [begin, end] = group_range(*d, qubits.size());
        sum += exec_branch_weight(f.params(), split, begin, end, d->stream);
        check(runtime().stream_synchronize(d->stream));
    }
    return sum;
}

void DeviceQPU::device_debug(const std::string& label) {
    std::cout << label << "\n" << std::flush;
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        check(runtime().stream_synchronize(d->stream));
    }
    matrix_type host;
    get_qstate(host);
    for (const auto& a : host) std::cout << "(" << a.real() << "," << a.imag() << ")" << "\n" << std::flush;
}

VANTREL3_GPU_NS_END
