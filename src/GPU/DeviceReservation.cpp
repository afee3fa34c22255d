/*
 * Shares out GPU devices among the processes of one user through a table in System V shared
 * memory. A process attaches first, since reserve throws without a mapping, while release, detach
 * and read then do nothing to the table. It keeps one mapping with a user count, so only the first
 * attach and the last detach touch the segment. After setup, table fields change only under
 * TableLock, whose mutex lies inside the table, so the lock has to be dropped before the mapping
 * is.
 */
#include "GPU/DeviceReservation.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace QCuda {
VANTREL3_GPU_NS_BEGIN
namespace reservation {

namespace {

using clock = std::chrono::steady_clock;

// Each wait computes its deadline once at its start, so a new limit applies only to waits that
// begin afterwards.
std::chrono::milliseconds& limit_ref() {
    static std::chrono::milliseconds limit{30000};
    return limit;
}

// The id is kept beside the mapping because detach queries and removes the segment by id. The user
// count is local to this process; the kernel counts mappings separately.
struct Attachment {
    int shm_id = -1;
    device_used_table* table = nullptr;
    size_t users = 0;
};

Attachment& process_attachment() {
    static Attachment a;
    return a;
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string errno_text() { return std::strerror(errno); }

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but may
// not be signalled. Pids of 0 or below are rejected first because kill would address process
// groups.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Frees every slot whose holder no longer exists.
void reclaim_dead(device_used_table& t) {
    for (int i = 0; i < max_devices; ++i) {
        if (t.owner[i] != 0 && !process_alive(t.owner[i])) {
            t.owner[i] = 0;
            t.holds[i] = 0;
            t.used[i] = i;
            // Only slots below device_count enter free_count; counting one above it would make
            // check_contents reject the table.
            if (i < t.device_count) ++t.free_count;
        }
    }
}

// After a holder died inside the lock: its change may be half made, so every
// slot is brought back to one of its two forms and the count recomputed.
void repair(device_used_table& t) {
    if (t.device_count < 0 || t.device_count > max_devices) t.device_count = max_devices;
    int free_slots = 0;
    for (int i = 0; i < max_devices; ++i) {
        // reserve writes the owner before the hold count, so a holder that died between the two
        // leaves an owner with zero holds, and that slot becomes free again.
        const bool held = t.owner[i] > 0 && t.holds[i] > 0 && i < t.device_count;
        if (!held) {
            t.owner[i] = 0;
            t.holds[i] = 0;
        }
        t.used[i] = held ? -1 : i;
        if (!held && i < t.device_count) ++free_slots;
    }
    t.free_count = free_slots;
    if (t.initialised > 1) t.initialised = 1;
}

// Needs the lock, or it could see a change half made. With device_count 4 and only slot 1 held,
// free_count must be 3.
void check_contents(const device_used_table& t) {
    bool ok = t.magic == table_magic && t.version == table_version && t.owner_uid == ::getuid() &&
              t.device_count >= 0 && t.device_count <= max_devices && t.initialised <= 1;
    int free_slots = 0;
    for (int i = 0; ok && i < max_devices; ++i) {
        const bool is_free = t.used[i] == i && t.owner[i] == 0 && t.holds[i] == 0;
        const bool is_held = t.used[i] == -1 && t.owner[i] > 0 && t.holds[i] > 0 && i < t.device_count;
        ok = is_free || is_held;
        if (is_free && i < t.device_count) ++free_slots;
    }
    if (!ok || free_slots != t.free_count)
        fail("GPU reservation table is corrupt (key " + std::to_string(table_key()) +
             "); remove it with ipcrm once no GPU program runs");
}

// The table's lock, held for the guard's lifetime. Waiting is bounded; a
// holder that died is recovered from (its devices are taken back).
class TableLock {
public:
    // Every throw here happens before the mutex is taken, so it does not matter that the
    // destructor is skipped.
    explicit TableLock(device_used_table& t) : m_table(t) {
        const auto deadline = clock::now() + limit_ref();
        unsigned pause_us = 1;
        for (;;) {
            const int rc = pthread_mutex_trylock(&t.mutex);
            if (rc == 0) break;
            if (rc == EOWNERDEAD) {
                // The mutex is already held at this point. Unlocking it without this call would
                // make it permanently unusable, and later attempts would get ENOTRECOVERABLE.
                pthread_mutex_consistent(&t.mutex);
                if (__atomic_load_n(&t.magic, __ATOMIC_ACQUIRE) == table_magic) {
                    repair(t);
                    reclaim_dead(t);
                }
                break;
            }
            if (rc == ENOTRECOVERABLE)
                fail("GPU reservation table: its lock cannot be recovered; remove the table with ipcrm");
            if (rc != EBUSY) fail("GPU reservation table: locking failed: " + std::string(std::strerror(rc)));
            if (clock::now() >= deadline) fail("GPU reservation table: timed out waiting for its lock");
            ::usleep(pause_us);
            // Pauses run 1, 2, 4 up to 512 microseconds, then stay at 1000.
            pause_us = std::min(pause_us * 2, 1000u);
        }
    }
    ~TableLock() { pthread_mutex_unlock(&m_table.mutex); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    device_used_table& m_table;
};

void setup_table(device_used_table& t) {
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robustness turns a holder's death into EOWNERDEAD for the next locker instead of a lock that
    // stays busy forever.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&t.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    t.version = table_version;
    t.owner_uid = ::getuid();
    for (int i = 0; i < max_devices; ++i) t.used[i] = i;
    // Stored last with release order: whoever reads this value with acquire order also sees the
    // finished mutex and slots.
    __atomic_store_n(&t.magic, table_magic, __ATOMIC_RELEASE);
}

// Opens or creates the segment and maps it; returns false when the segment
// went away in between (try again).
bool try_attach(Attachment& a) {
    const key_t key = table_key();
    bool created = true;
    // IPC_EXCL lets exactly one process become the creator; the others get EEXIST and look the
    // segment up.
    int id = ::shmget(key, sizeof(device_used_table), IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) {
        if (errno != EEXIST) fail("shared memory error:shmget: " + errno_text());
        created = false;
        // Size 0 matches an existing segment of any size, which is why the size is checked below
        // before mapping.
        id = ::shmget(key, 0, 0);
        if (id < 0) {
            if (errno == ENOENT) return false;
            fail("shared memory error:shmget: " + errno_text());
        }
    }
    shmid_ds info{};
    if (::shmctl(id, IPC_STAT, &info) != 0) fail("shared memory error:shmctl: " + errno_text());
    if (info.shm_segsz < sizeof(device_used_table) || info.shm_perm.uid != ::getuid() ||
        (info.shm_perm.mode & 0777) != 0600)
        fail("shared memory error: the segment with key " + std::to_string(key) +
             " is not a GPU reservation table of this user");
    void* p = ::shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) fail("shared memory error:shmat: " + errno_text());
    auto* t = static_cast<device_used_table*>(p);
    if (created) {
        setup_table(*t);
    } else {
        // The creator sets the table up right after creating it.
        const auto deadline = clock::now() + std::chrono::seconds(2);
        while (__atomic_load_n(&t->magic, __ATOMIC_ACQUIRE) == 0 && clock::now() < deadline) ::usleep(100);
        // New segments are zero-filled, so 0 means that setup has not finished.
        if (__atomic_load_n(&t->magic, __ATOMIC_ACQUIRE) == 0) {
            shmid_ds now{};
            // A creator that died before setting up leaves us alone with it.
            if (::shmctl(id, IPC_STAT, &now) == 0 && now.shm_nattch == 1) setup_table(*t);
        }
        if (__atomic_load_n(&t->magic, __ATOMIC_ACQUIRE) != table_magic) {
            ::shmdt(p);
            fail("GPU reservation table is corrupt (key " + std::to_string(key) +
                 "); remove it with ipcrm once no GPU program runs");
        }
    }
    bool removed = false;
    // The error is held back until the guard has unlocked, because unmapping takes the mutex away.
    std::exception_ptr error;
    try {
        TableLock lock(*t);
        // The last detaching process may have removed the segment while this one was mapping it;
        // returning false makes attach start over.
        removed = t->removed != 0;
        if (!removed) {
            check_contents(*t);
            // Every attach clears the mark, so the next allocation checks the
            // device count the table covers against its own.
            t->initialised = 0;
            ++t->attach_count;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (removed || error) {
        ::shmdt(p);
        if (error) std::rethrow_exception(error);
        return false;
    }
    a.shm_id = id;
    a.table = t;
    return true;
}

} // namespace

key_t table_key() {
    // User id 1000 (0x3E8) gives 0x43E8A27C. Id 17384 gives the same key, and the owner check in
    // try_attach then refuses the other user's segment.
    const uint32_t uid = static_cast<uint32_t>(::getuid());
    return static_cast<key_t>(0x40000000u | ((uid & 0x3FFFu) << 16) | 0xA27Cu);
}

void set_wait_limit(std::chrono::milliseconds limit) { limit_ref() = limit; }
std::chrono::milliseconds wait_limit() { return limit_ref(); }

bool attached() { return process_attachment().table != nullptr; }

void attach() {
    Attachment& a = process_attachment();
    if (a.table) {
        ++a.users;
        return;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (try_attach(a)) {
            a.users = 1;
            return;
        }
    }
    fail("shared memory error: the GPU reservation table kept disappearing while attaching");
}

void detach() {
    Attachment& a = process_attachment();
    if (!a.table || a.users == 0) return;
    if (--a.users > 0) return;
    device_used_table* t = a.table;
    {
        // The inner scope unlocks before shmdt unmaps the mutex.
        TableLock lock(*t);
        if (t->attach_count > 0) --t->attach_count;
        shmid_ds info{};
        // This process's own mapping counts as one. The mark set under the lock tells a process
        // that maps the segment after this check to retry.
        if (::shmctl(a.shm_id, IPC_STAT, &info) == 0 && info.shm_nattch <= 1) {
            t->removed = 1;
            ::shmctl(a.shm_id, IPC_RMID, nullptr);
        }
    }
    ::shmdt(t);
    a.table = nullptr;
    a.shm_id = -1;
}

std::vector<int> reserve(int device_num, const std::function<std::vector<int>(const std::vector<int>&)>& choose) {
    Attachment& a = process_attachment();
    if (!a.table) fail("GPU reservation table: the process is not attached");
    device_used_table& t = *a.table;
    const pid_t self = ::getpid();
    const int count = std::min(device_num, max_devices);
    const auto deadline = clock::now() + limit_ref();
    for (;;) {
        {
            TableLock lock(t);
            check_contents(t);
            reclaim_dead(t);
            // Growing from 0 to 2 devices adds two free slots; a smaller count than the table's
            // leaves device_count unchanged.
            if (!t.initialised || t.device_count < count) {
                // Slots a smaller count left out are free; held slots stay held.
                for (int i = t.device_count; i < count; ++i)
                    if (t.owner[i] == 0) ++t.free_count;
                t.device_count = std::max(t.device_count, count);
                t.initialised = 1;
            }
            std::vector<int> offered;
            for (int i = 0; i < count; ++i)
                if (t.owner[i] == 0 || t.owner[i] == self) offered.push_back(i);
            if (!offered.empty()) {
                // Runs with the table locked, so calling reserve, release or read from inside it
                // would wait on this same lock until the timeout.
                std::vector<int> chosen = choose(offered);
                // All ids are checked before any slot changes, so a refusal leaves nothing half
                // reserved.
                for (int id : chosen) {
                    if (std::find(offered.begin(), offered.end(), id) == offered.end())
                        fail("GPU reservation: device " + std::to_string(id) + " was not offered");
                }
                for (int id : chosen) {
                    // A device this process already owns only gains a hold; free_count drops on
                    // the first one.
                    if (t.owner[id] == 0) {
                        t.owner[id] = self;
                        t.used[id] = -1;
                        --t.free_count;
                    }
                    ++t.holds[id];
                }
                return chosen;
            }
        }
        // With no devices nothing could ever be offered, so waiting would be pointless.
        if (count == 0) return {};
        if (clock::now() >= deadline) fail("no free GPU device: every device is held by another process");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void release(const std::vector<int>& ids) {
    Attachment& a = process_attachment();
    if (!a.table || ids.empty()) return;
    device_used_table& t = *a.table;
    const pid_t self = ::getpid();
    TableLock lock(t);
    for (int id : ids) {
        // Ids this process does not hold are skipped silently, and the zero test keeps the
        // unsigned count from wrapping.
        if (id < 0 || id >= max_devices || t.owner[id] != self || t.holds[id] == 0) continue;
        if (--t.holds[id] == 0) {
            t.owner[id] = 0;
            t.used[id] = id;
            if (id < t.device_count) ++t.free_count;
        }
    }
}

// Without an attachment the view stays at its zero defaults. Slots of dead holders are not
// reclaimed here and may still show as held.
table_view read() {
    Attachment& a = process_attachment();
    table_view v;
    if (!a.table) return v;
    device_used_table& t = *a.table;
    TableLock lock(t);
    v.device_count = t.device_count;
    v.free_count = t.free_count;
    v.initialised = t.initialised != 0;
    v.attach_count = t.attach_count;
    for (int i = 0; i < max_devices; ++i) {
        v.used[i] = t.used[i];
        v.owner[i] = t.owner[i];
        v.holds[i] = t.holds[i];
    }
    return v;
}

} // namespace reservation
VANTREL3_GPU_NS_END
} // namespace QCuda
