// The reservation table across processes, each test in the test program's
// private IPC namespace: children are forked to hold devices, to crash while
// holding them or while holding the table's lock.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "GPU/GPUGatesWrapper.h"
#include "GPUTestSupport.h"

using gpu_testing::FakeDevices;
using test_support::error_text;

namespace {

// A forked child that runs `body` and then waits for the parent's word
// before it ends, keeping what the body returned (a manager holding its
// devices) until then.
class Child {
public:
    explicit Child(std::function<std::shared_ptr<void>()> body) {
        if (::pipe(m_ready) != 0 || ::pipe(m_go) != 0) throw std::runtime_error("pipe");
        // Telling a child that died to go must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_ready[0]);
            ::close(m_go[1]);
            int status = 0;
            std::shared_ptr<void> kept;
            try {
                kept = body();
            } catch (...) {
                status = 3;
            }
            char c = 'r';
            (void)!::write(m_ready[1], &c, 1);
            (void)!::read(m_go[0], &c, 1);
            kept.reset();
            ::_exit(status);
        }
        // Only the child writes `ready` and reads `go`: a child that dies
        // closes its ends, and the parent's read sees the end of the pipe.
        ::close(m_ready[1]);
        ::close(m_go[0]);
    }
    // Waits until the child has run its body; false if it died first.
    bool ready() {
        char c;
        return ::read(m_ready[0], &c, 1) == 1;
    }
    // Lets the child end and returns its exit status (-signal when killed).
    int finish() {
        char c = 'g';
        (void)!::write(m_go[1], &c, 1);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_ready[0]);
        ::close(m_go[1]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    pid_t pid() const { return m_pid; }

private:
    int m_ready[2];
    int m_go[2];
    pid_t m_pid = -1;
};

bool table_exists() { return ::shmget(QCuda::reservation::table_key(), 0, 0) >= 0; }

} // namespace

class Reservation : public FakeDevices {};

TEST_F(Reservation, TableIsPrivateToTheUserAndRemovedByTheLastProcess) {
    const key_t key = QCuda::reservation::table_key();
    EXPECT_EQ(key & 0xFFFF, 0xA27C);
    EXPECT_EQ((key >> 16) & 0x3FFF, static_cast<key_t>(::getuid() & 0x3FFF));
    install(2);
    // The child attaches first and stays; the parent's leaving keeps the table.
    Child child([] {
        auto d = std::make_shared<DeviceQPU>();
        d->init_state(2, {});
        return d;
    });
    ASSERT_TRUE(child.ready());
    {
        DeviceQPU d;
        d.init_state(2, {});
        EXPECT_EQ(d.reserved_devices(), std::vector<int>{1});
        ASSERT_TRUE(table_exists());
        shmid_ds info{};
        ASSERT_EQ(::shmctl(::shmget(key, 0, 0), IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    }
    EXPECT_TRUE(table_exists());
    EXPECT_EQ(child.finish(), 0);
    EXPECT_FALSE(table_exists()) << "the child was the last one attached";
}

TEST_F(Reservation, DevicesOfALiveProcessAreNeverHandedOut) {
    install(2);
    // The child takes device 0 (its whole memory: 2^3 amplitudes fit).
    fake->devices()[0].free_bytes = gpu_testing::room_for(8);
    Child child([] {
        auto d = std::make_shared<DeviceQPU>();
        d->init_state(3, {});
        if (d->reserved_devices() != std::vector<int>{0}) throw 1;
        return d;
    });
    ASSERT_TRUE(child.ready());
    {
        // The parent's attach clears the fill mark; the table still knows
        // who holds device 0.
        DeviceQPU d;
        d.init_state(2, {});
        EXPECT_EQ(d.reserved_devices(), std::vector<int>{1});
        const QCuda::table_view t = QCuda::reservation::read();
        EXPECT_EQ(t.owner[0], child.pid());
        EXPECT_EQ(t.owner[1], ::getpid());
        EXPECT_EQ(t.free_count, 0);
    }
    EXPECT_EQ(child.finish(), 0);
}

TEST_F(Reservation, WaitingForAHeldDeviceIsBounded) {
    Child child([] {
        auto d = std::make_shared<DeviceQPU>();
        d->init_state(2, {});
        return d;
    });
    ASSERT_TRUE(child.ready());
    QCuda::reservation::set_wait_limit(std::chrono::milliseconds(100));
    {
        DeviceQPU d;
        EXPECT_EQ(error_text([&] { d.init_state(2, {}); }),
                  "no free GPU device: every device is held by another process");
        EXPECT_EQ(child.finish(), 0);
        d.init_state(2, {}); // given back by the child
        EXPECT_EQ(d.reserved_devices(), std::vector<int>{0});
    }
}

TEST_F(Reservation, ACrashedHolderIsTakenBack) {
    Child child([] {
        auto d = std::make_shared<DeviceQPU>();
        d->init_state(2, {});
        std::raise(SIGKILL);
        return d;
    });
    EXPECT_FALSE(child.ready());
    EXPECT_EQ(child.finish(), -SIGKILL);
    DeviceQPU d;
    d.init_state(2, {});
    EXPECT_EQ(d.reserved_devices(), std::vector<int>{0});
    EXPECT_EQ(QCuda::reservation::read().owner[0], ::getpid());
}

TEST_F(Reservation, ALockLeftByACrashIsRecovered) {
    install(2);
    QCuda::reservation::attach();
    auto first = [](const std::vector<int>& offered) { return std::vector<int>{offered.front()}; };
    EXPECT_EQ(QCuda::reservation::reserve(2, first), std::vector<int>{0});
    Child child([] {
        QCuda::reservation::reserve(2, [](const std::vector<int>&) -> std::vector<int> {
            // Dies holding the lock, in the middle of a change.
            auto* t = static_cast<QCuda::device_used_table*>(
                ::shmat(::shmget(QCuda::reservation::table_key(), 0, 0), nullptr, 0));
            t->free_count = 7;
            t->used[1] = -1;
            std::raise(SIGKILL);
            return {};
        });
        return std::shared_ptr<void>();
    });
    EXPECT_FALSE(child.ready());
    EXPECT_EQ(child.finish(), -SIGKILL);
    const std::vector<int> got =
        QCuda::reservation::reserve(2, [](const std::vector<int>& offered) { return offered; });
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    const QCuda::table_view t = QCuda::reservation::read();
    EXPECT_EQ(t.holds[0], 2u) << "the parent's first hold survived the repair";
    EXPECT_EQ(t.free_count, 0);
    QCuda::reservation::release({0, 0, 1});
    EXPECT_EQ(QCuda::reservation::read().free_count, 2);
    QCuda::reservation::detach();
    EXPECT_FALSE(table_exists());
}

TEST_F(Reservation, WaitingForTheLockIsBounded) {
    QCuda::reservation::attach();
    int holding[2], release[2];
    ASSERT_EQ(::pipe(holding), 0);
    ASSERT_EQ(::pipe(release), 0);
    Child child([&] {
        QCuda::reservation::reserve(1, [&](const std::vector<int>&) -> std::vector<int> {
            char c = 'h';
            (void)!::write(holding[1], &c, 1);
            // Holds the lock until the parent has timed out, however long
            // the parent takes to get there.
            (void)!::read(release[0], &c, 1);
            return {};
        });
        return std::shared_ptr<void>();
    });
    char c;
    ASSERT_EQ(::read(holding[0], &c, 1), 1);
    QCuda::reservation::set_wait_limit(std::chrono::milliseconds(50));
    EXPECT_EQ(error_text([] { QCuda::reservation::read(); }), "GPU reservation table: timed out waiting for its lock");
    c = 'g';
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    EXPECT_TRUE(child.ready());
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(QCuda::reservation::read().free_count, 1) << "the lock is free again";
    QCuda::reservation::detach();
    ::close(holding[0]);
    ::close(holding[1]);
    ::close(release[0]);
    ::close(release[1]);
}

TEST_F(Reservation, ASegmentThatIsNoTableIsRefused) {
    const key_t key = QCuda::reservation::table_key();
    int id = ::shmget(key, 64, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    EXPECT_NE(error_text([] { QCuda::reservation::attach(); }).find("is not a GPU reservation table"),
              std::string::npos);
    ::shmctl(id, IPC_RMID, nullptr);

    // Right size, but not set up by this code: the creator is not coming back.
    id = ::shmget(key, sizeof(QCuda::device_used_table), IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    void* p = ::shmat(id, nullptr, 0);
    std::memset(p, 0x5A, sizeof(QCuda::device_used_table));
    EXPECT_NE(error_text([] { QCuda::reservation::attach(); }).find("GPU reservation table is corrupt"),
              std::string::npos);
    EXPECT_FALSE(QCuda::reservation::attached());
    ::shmdt(p);
    ::shmctl(id, IPC_RMID, nullptr);
}
