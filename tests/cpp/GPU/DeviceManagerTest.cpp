// The device manager over fake devices: how a state is split, what is
// reserved in the shared table, and how runtime failures are reported and
// cleaned up.
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <sstream>

#include "GPU/GPUGatesWrapper.h"
#include "GPUTestSupport.h"

using gpu_testing::FakeDevices;
using gpu_testing::room_for;
using QCuda::FakeRuntime;
using test_support::error_text;

namespace {

// Flattens the chunks to (device, first index, amplitude count) tuples, which compare with ==
// against a literal list.
std::vector<std::tuple<int, size_t, size_t>> layout(const DeviceQPU& d) {
    std::vector<std::tuple<int, size_t, size_t>> out;
    for (const auto& c : d.chunk_layout()) out.emplace_back(c.device_id, c.first_index, c.amplitude_count);
    return out;
}

// Size 0 and no flags make shmget look up an existing segment without creating one, so the check
// itself leaves no table behind.
bool table_exists() { return ::shmget(QCuda::reservation::table_key(), 0, 0) >= 0; }

} // namespace

// SetUp has already installed one default device, and a test that needs others installs them
// before it constructs a DeviceQPU. Managers local to a test body are destroyed before TearDown
// takes the runtime away.
class DeviceManager : public FakeDevices {};

TEST_F(DeviceManager, FillsTheFirstDevicesFirstAndRecordsItsHolds) {
    install({{room_for(1000), room_for(1000)}, {}});
    {
        // The inner scope destroys the manager before the checks at the end, which look at what is
        // left after its release.
        DeviceQPU d;
        d.init_state(11, {});
        // 11 qubits are 2048 amplitudes: device 0 takes the 1000 it has room for and device 1 the
        // remaining 1048, although device 1 could have held them all.
        EXPECT_EQ(layout(d), (std::vector<std::tuple<int, size_t, size_t>>{{0, 0, 1000}, {1, 1000, 1048}}));
        EXPECT_EQ(d.reserved_devices(), (std::vector<int>{0, 1}));
        const QCuda::table_view t = QCuda::reservation::read();
        EXPECT_EQ(t.device_count, 2);
        EXPECT_EQ(t.free_count, 0);
        for (int id : {0, 1}) {
            EXPECT_EQ(t.used[id], -1);
            EXPECT_EQ(t.owner[id], ::getpid());
            EXPECT_EQ(t.holds[id], 1u);
        }
        EXPECT_TRUE(fake->peer_enabled(0, 1));
        EXPECT_TRUE(fake->peer_enabled(1, 0));
        // The same qubit count reuses the devices; another one allocates anew.
        d.init_state(11, {});
        // Still the two streams of the first call, one per device, so the second init_state
        // created none.
        EXPECT_EQ(fake->count("cudaStreamCreateWithFlags"), 2u);
        d.init_state(3, {});
        // 8 amplitudes fit on device 0 alone, so the hold on device 1 and the peer link between
        // the two are given up.
        EXPECT_EQ(layout(d), (std::vector<std::tuple<int, size_t, size_t>>{{0, 0, 8}}));
        EXPECT_EQ(QCuda::reservation::read().holds[1], 0u);
        EXPECT_FALSE(fake->peer_enabled(0, 1));
    }
    EXPECT_EQ(fake->live_streams(), 0u);
    EXPECT_FALSE(QCuda::reservation::attached());
    EXPECT_FALSE(table_exists()) << "the last process to detach removes the table";
}

TEST_F(DeviceManager, SplitsOnlyOverDevicesThatReachEachOther) {
    install({{room_for(1000), room_for(1000)}, {room_for(1000), room_for(1000)}, {}});
    // Device 0 cannot reach device 1, so the split passes over device 1 and puts the 1048
    // amplitudes left over on device 2.
    fake->set_peer_access(0, 1, false);
    DeviceQPU d;
    d.init_state(11, {});
    EXPECT_EQ(layout(d), (std::vector<std::tuple<int, size_t, size_t>>{{0, 0, 1000}, {2, 1000, 1048}}));
    // Owner 0 marks a device no process holds: the device passed over was not reserved.
    EXPECT_EQ(QCuda::reservation::read().owner[1], 0);
}

TEST_F(DeviceManager, TooLittleMemoryReservesNothing) {
    // Device 1 has exactly the 300 MiB reserve free, which is room for 0 amplitudes. Together the
    // devices hold 100, and 8 qubits need 256.
    install({{room_for(100), room_for(100)}, {314572800, 314572800}});
    DeviceQPU d;
    EXPECT_EQ(error_text([&] { d.init_state(8, {}); }), "memory out of range");
    const QCuda::table_view t = QCuda::reservation::read();
    EXPECT_EQ(t.free_count, 2);
    EXPECT_EQ(t.owner[0], 0);
    EXPECT_EQ(fake->live_streams(), 0u);
    // Once memory is there, the same manager allocates.
    fake->devices()[1].free_bytes = room_for(1000);
    d.init_state(8, {});
    EXPECT_EQ(layout(d), (std::vector<std::tuple<int, size_t, size_t>>{{0, 0, 100}, {1, 100, 156}}));
}

TEST_F(DeviceManager, AFailureWhileAllocatingGivesEverythingBack) {
    install({{room_for(100), room_for(100)}, {}});
    // 256 amplitudes need both devices, so the allocation is under way when a stream creation
    // fails. The streams and reservations made up to then must be undone.
    fake->fail("cudaStreamCreateWithFlags", FakeRuntime::memory_allocation, 1, 1);
    DeviceQPU d;
    EXPECT_EQ(error_text([&] { d.init_state(8, {}); }), "out of memory");
    EXPECT_EQ(fake->live_streams(), 0u);
    EXPECT_EQ(QCuda::reservation::read().free_count, 2);
    d.init_state(8, {}); // and the next try works
    EXPECT_EQ(d.chunk_layout().size(), 2u);
}

TEST_F(DeviceManager, TheTableCoversThirtyTwoDevices) {
    // 6 qubits are 64 amplitudes. Devices 0 to 30 give 1 each and device 31 has room for 100, so
    // the first 32 devices suffice and device 35 must stay out of the layout.
    std::vector<FakeRuntime::Device> many(40, FakeRuntime::Device{room_for(1), room_for(1)});
    many[35] = FakeRuntime::Device{}; // room enough, but beyond the table
    many[31] = FakeRuntime::Device{room_for(100), room_for(100)};
    install(many);
    DeviceQPU d;
    d.init_state(6, {});
    EXPECT_EQ(QCuda::reservation::read().device_count, 32);
    for (const auto& c : d.chunk_layout()) EXPECT_LT(c.device_id, 32);
}

TEST_F(DeviceManager, PeerAccessEnabledBeforeIsFine) {
    install(2);
    fake->set_device(0);
    // With device 0 current, this opens the link from 0 to 1 ahead of the manager. Its own setup
    // then meets a link that is already there and must carry on.
    ASSERT_EQ(fake->device_enable_peer_access(1), 0);
    // Room for 4 of the 8 amplitudes forces a split, without which no peer link would be needed.
    fake->devices()[0].free_bytes = room_for(4);
    DeviceQPU d;
    d.init_state(3, {});
    EXPECT_EQ(d.chunk_layout().size(), 2u);
    EXPECT_TRUE(fake->peer_enabled(1, 0));
}

TEST_F(DeviceManager, EachManagerGivesBackOnlyItsOwnHolds) {
    install(2);
    auto a = std::make_unique<DeviceQPU>();
    DeviceQPU b;
    a->init_state(3, {});
    b.init_state(3, {});
    // Both states fit on device 0, and the table counts one hold for each manager although they
    // share a process.
    EXPECT_EQ(QCuda::reservation::read().holds[0], 2u);
    shmid_ds info{};
    ASSERT_EQ(::shmctl(::shmget(QCuda::reservation::table_key(), 0, 0), IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_nattch, 1u) << "one attachment per process";
    a.reset();
    const QCuda::table_view t = QCuda::reservation::read();
    // Only the hold of the destroyed manager is gone. The process stays owner and attached because
    // b still uses the device, and b's state can still be read.
    EXPECT_EQ(t.holds[0], 1u);
    EXPECT_EQ(t.owner[0], ::getpid());
    EXPECT_TRUE(QCuda::reservation::attached());
    std::vector<std::complex<double>> s;
    b.get_qstate(s);
    EXPECT_EQ(s.size(), 8u);
}

TEST_F(DeviceManager, CopiesOnTheDevicesOrThroughTheHost) {
    install({{room_for(20), room_for(20)}, {}});
    DeviceQPU a;
    std::vector<std::complex<double>> s(64);
    // Each amplitude has magnitude 1/8, so the 64 squares add up to 1, and its own phase i, so an
    // amplitude copied to the wrong index would show.
    for (size_t i = 0; i < s.size(); ++i) s[i] = {std::sqrt(1.0 / 64) * std::cos(double(i)), std::sqrt(1.0 / 64) * std::sin(double(i))};
    a.init_state(6, s);
    DeviceQPU same, other;
    same.set_zero(6);
    // Device 0 now has room for 7, so this state splits 7 + 57 where a has 20 + 44. The chunks no
    // longer line up one to one.
    fake->devices()[0].free_bytes = room_for(7);
    other.set_zero(6);
    ASSERT_NE(layout(same), layout(other));
    fake->clear_log();
    same.copy_state_from(a);
    EXPECT_EQ(fake->count("cudaMemcpyAsync"), 2u) << "one device-to-device copy per chunk";
    other.copy_state_from(a);
    for (DeviceQPU* d : {&same, &other}) {
        std::vector<std::complex<double>> got;
        d->get_qstate(got);
        // Exact equality is right here: a copy does no arithmetic, so no rounding is allowed for.
        EXPECT_EQ(got, s);
    }
}

TEST_F(DeviceManager, PeerLinksLastWhileAnyStateUsesThem) {
    install({{room_for(4), room_for(4)}, {}});
    auto a = std::make_unique<DeviceQPU>();
    a->init_state(3, {});
    // The second state splits 2 + 6 over the same pair of devices as the first, which split 4 + 4.
    fake->devices()[0].free_bytes = room_for(2);
    DeviceQPU b;
    b.init_state(3, {});
    ASSERT_EQ(b.chunk_layout().size(), 2u);
    // The two calls are one for each direction, both made for the first state.
    EXPECT_EQ(fake->count("cudaDeviceEnablePeerAccess"), 2u) << "the second state shares the links";
    a.reset();
    EXPECT_TRUE(fake->peer_enabled(0, 1));
    EXPECT_TRUE(fake->peer_enabled(1, 0));
    EXPECT_EQ(fake->count("cudaDeviceDisablePeerAccess"), 0u);
}

TEST_F(DeviceManager, RuntimeFailuresCarryTheRuntimeText) {
    install(1);
    DeviceQPU d;
    d.init_state(2, {});
    using QCuda::kernel_kind;
    fake->fail("cudaSetDevice", FakeRuntime::invalid_device);
    EXPECT_EQ(error_text([&] { d.exec_kernel(kernel_kind::h, {0}, 0, {}); }), "invalid device ordinal");
    // The expected text differs from the one before, which also shows that the earlier injected
    // failure was used up by its own call.
    fake->fail("cudaStreamSynchronize", FakeRuntime::launch_failure);
    EXPECT_EQ(error_text([&] { d.exec_kernel(kernel_kind::x, {0}, 0, {}); }), "unspecified launch failure");
    // A launch that fails is reported by the check after it, before any wait.
    std::vector<std::complex<double>> before, after;
    d.get_qstate(before);
    fake->clear_log();
    fake->fail("launch", FakeRuntime::launch_failure);
    EXPECT_EQ(error_text([&] { d.exec_kernel(kernel_kind::x, {1}, 0, {}); }), "unspecified launch failure");
    // The log was cleared just before the failing call, so a count of 0 speaks for that call
    // alone.
    EXPECT_EQ(fake->count("cudaStreamSynchronize"), 0u);
    d.get_qstate(after);
    // The failed launch must leave the amplitudes untouched, bit for bit.
    EXPECT_EQ(before, after);
}

TEST_F(DeviceManager, WithoutADeviceNothingIsAttached) {
    install(std::vector<FakeRuntime::Device>{});
    EXPECT_EQ(error_text([] { DeviceQPU d; }), "no CUDA-capable device is detected");
    // The constructor throws before it leaves anything behind: no attachment in this process and
    // no table in the system.
    EXPECT_FALSE(QCuda::reservation::attached());
    EXPECT_FALSE(table_exists());
    fake->fail("cudaGetDeviceCount", FakeRuntime::invalid_value);
    EXPECT_EQ(error_text([] { DeviceQPU d; }), "invalid argument");
}

TEST_F(DeviceManager, DebugPrintShowsEveryChunkInIndexOrder) {
    install_chunks({2, 2});
    DeviceQPU d;
    // The four squared magnitudes are 0.25 each, the last as 0.0625 + 0.1875, so the state has
    // unit norm. Four distinct values make the printed order visible.
    d.init_state(2, {0.5, {0.0, 0.5}, -0.5, {0.25, -std::sqrt(0.1875)}});
    ASSERT_EQ(layout(d), (std::vector<std::tuple<int, size_t, size_t>>{{0, 0, 2}, {1, 2, 2}}));
    // The log must start with the calls of device_debug, since its first four entries are compared
    // below.
    fake->clear_log();
    std::vector<int> unread;  // stands for the device buffer a caller names
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.device_debug("after init", unread);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::ostringstream last;
    // A default stream writes the irrational part, so the expected text gets the usual six digits
    // without being spelled out.
    last << "(" << 0.25 << "," << -std::sqrt(0.1875) << ")";
    EXPECT_EQ(out, "after init\n(0.5,0)\n(0,0.5)\n(-0.5,0)\n" + last.str() + "\n");
    // Both devices' streams are waited for before the chunks are read.
    const auto& log = fake->log();
    // Must stop the test when it fails, because the next check takes iterators up to begin() + 4.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"cudaSetDevice 0", "cudaStreamSynchronize", "cudaSetDevice 1",
                                        "cudaStreamSynchronize"}));

    // Without a state there is only the label.
    DeviceQPU empty;
    testing::internal::CaptureStdout();
    empty.device_debug("nothing");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nothing\n");
}
