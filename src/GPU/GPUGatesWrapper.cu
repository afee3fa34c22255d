// Device manager, gate dispatch and state operations of the GPU back end.
#include "GPU/GPUGatesWrapper.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

using Vantrel3::GateType;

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
    std::shared_ptr<CORACLEFun> coracle_fun;
    std::shared_ptr<KernelFun> kernel_fun;
    std::map<GateType, std::shared_ptr<BaseGateFun>> gate_funs;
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
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        auto add = [&](std::initializer_list<GateType> kinds, auto make) {
            for (GateType t : kinds)
                if (!d->gate_funs.count(t)) d->gate_funs[t] = make();
        };
        add({GateType::S}, [] { return std::make_shared<SFun>(); });
        add({GateType::P}, [] { return std::make_shared<PFun>(); });
        add({GateType::T, GateType::U1}, [] { return std::make_shared<U1Fun>(); });
        add({GateType::RZ, GateType::Z1}, [] { return std::make_shared<RZFun>(); });
        add({GateType::H}, [] { return std::make_shared<HFun>(); });
        add({GateType::X}, [] { return std::make_shared<XFun>(); });
        add({GateType::Y}, [] { return std::make_shared<YFun>(); });
        add({GateType::Z}, [] { return std::make_shared<ZFun>(); });
        add({GateType::I, GateType::BARRIER, GateType::P0, GateType::P1, GateType::RX, GateType::RY, GateType::U2,
             GateType::U3, GateType::U4, GateType::X1, GateType::Y1, GateType::RPHI},
            [] { return std::make_shared<SingleGateFun>(); });
        add({GateType::CP}, [] { return std::make_shared<CPFun>(); });
        add({GateType::CZ}, [] { return std::make_shared<CZFun>(); });
        add({GateType::CNOT}, [] { return std::make_shared<CNOTFun>(); });
        add({GateType::CU}, [] { return std::make_shared<CUFun>(); });
        add({GateType::SWAP}, [] { return std::make_shared<SWAPFun>(); });
        add({GateType::ISWAP}, [] { return std::make_shared<ISWAPFun>(); });
        add({GateType::SQISWAP}, [] { return std::make_shared<ISWAPThetaFun>(); });
        add({GateType::P00, GateType::P11, GateType::RXX, GateType::RYY, GateType::RZZ, GateType::RZX, GateType::MS},
            [] { return std::make_shared<DoubleGateFun>(); });
        add({GateType::ORACLE}, [] { return std::make_shared<ORACLEFun>(); });
        d->measure_fun = std::make_shared<MeasureFun>();
        d->normalize_fun = std::make_shared<NormlizeFun>(0.0, false);
        d->coracle_fun = std::make_shared<CORACLEFun>();
        d->kernel_fun = std::make_shared<KernelFun>();

        amplitude* matrix = thrust::raw_pointer_cast(d->matrix.data());
        std::vector<BaseGateFun*> all;
        for (auto& [t, f] : d->gate_funs) all.push_back(f.get());
        all.push_back(d->measure_fun.get());
        all.push_back(d->normalize_fun.get());
        all.push_back(d->coracle_fun.get());
        all.push_back(d->kernel_fun.get());
        for (BaseGateFun* f : all) {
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

void DeviceQPU::exec_gate(GateType type, const matrix_type& matrix, const std::vector<size_t>& qubits,
                          size_t target_count, bool dagger) {
    if (target_count > qubits.size()) throw std::runtime_error("Error: a gate lists fewer qubits than targets.");
    check_gate(matrix, qubits, target_count, true);
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        auto it = d->gate_funs.find(type);
        if (it == d->gate_funs.end()) throw std::runtime_error("gate type");
        BaseGateFun& f = *it->second;
        f.set_qubits(qubits, target_count, d->stream);
        f.set_matrix(matrix, dagger, d->stream);
        if (type == GateType::I || type == GateType::BARRIER) continue;
        const auto [begin, end] = group_range(*d, target_count);
        f.launch(begin, end, d->stream);
    }
    synchronize_all();
}

void DeviceQPU::exec_gate(GateType type, const matrix_type& matrix, const std::vector<size_t>& targets,
                          const std::vector<size_t>& controls, bool dagger) {
    const size_t k = targets.size();
    if (controls.size() < k || !std::equal(targets.begin(), targets.end(), controls.end() - k))
        throw std::runtime_error("Error: the control list of a controlled matrix gate must end with its targets.");
    check_gate(matrix, controls, k, true);
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        if (!d->gate_funs.count(type)) throw std::runtime_error("gate type");
        CORACLEFun& f = *d->coracle_fun;
        f.set_qubits(targets, controls, d->stream);
        f.set_matrix(matrix, dagger, d->stream);
        const auto [begin, end] = group_range(*d, k);
        f.launch(begin, end, d->stream);
    }
    synchronize_all();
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
    const std::vector<size_t> qubit{q};
    double p0 = 0.0;
    for (device_state* d : device_states) {
        check(runtime().set_device(d->device_id));
        d->measure_fun->set_qubits(qubit, 1, d->stream);
        const auto [begin, end] = group_range(*d, 1);
        p0 += exec_measure(d->measure_fun->params(), device_states.size() > 1, begin, end, d->stream);
    }
    p0 = std::min(1.0, std::max(0.0, p0));
    const double u = Vantrel3::random_generator19937(0.0, 1.0);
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
    if (qubit_measure(q)) exec_gate(GateType::X, {0.0, 1.0, 1.0, 0.0}, std::vector<size_t>{q}, 1, false);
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

VANTREL3_GPU_NS_END
