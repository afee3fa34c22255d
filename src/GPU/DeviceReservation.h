#pragma once
// Cross-process reservation of CUDA devices through one System V
// shared-memory table per user. Every process that runs GPU states attaches
// to the table once; each device slot records the process holding it and
// how many of that process's states use it, so a crashed process's devices
// are taken back by the next process that looks (its pid is gone), and a
// device held by a live process is never handed to another one.
//
// Every field is changed under a process-shared robust mutex inside the
// segment, taken with bounded waiting; the last process to detach removes the
// segment. No signal handler is involved: a crash stays a crash, and the
// table heals itself on next use.
#include <sys/types.h>

#include <pthread.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "GPU/GPUNamespace.h"

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

inline constexpr int max_devices = 32;
inline constexpr uint32_t table_magic = 0x50473356u; // "V3GP"
inline constexpr uint32_t table_version = 1;

struct device_used_table {
    uint32_t magic;        // table_magic once the creator has set the table up
    uint32_t version;      // table_version
    int32_t free_count;    // slots below device_count that no process holds
    uint8_t initialised;   // device_count has been set by a process that counted the devices
    uint8_t removed;       // the segment is marked for removal: attach anew
    uint8_t reserved[2];
    uint64_t attach_count; // attachments, for information; removal goes by the kernel's count
    int32_t device_count;  // devices the table covers (at most max_devices)
    uint32_t owner_uid;    // the user whose table this is
    pthread_mutex_t mutex; // process-shared, robust
    int32_t used[max_devices];   // the id itself when free, -1 when held
    int32_t owner[max_devices];  // pid of the holding process, 0 when free
    uint32_t holds[max_devices]; // states of the holding process that use the device
};

// What a test or a diagnostic sees of the table.
struct table_view {
    int device_count = 0;
    int free_count = 0;
    bool initialised = false;
    uint64_t attach_count = 0;
    std::array<int, max_devices> used{};
    std::array<int, max_devices> owner{};
    std::array<unsigned, max_devices> holds{};
};

namespace reservation {

// The System V key of this user's table: the 16-bit hash of "GPU_USED"
// (0xA27C), the low 14 bits of the user id above it and bit 30 set (so the
// key never meets the 16-bit keys of older tables). The table records its
// owner too, so two users whose ids share the low bits never share a table.
key_t table_key();

// How long a process waits for the table's lock, or for a device that other
// processes hold, before it gives up with an error. Default 30 s.
void set_wait_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds wait_limit();

// Counts one user (a GPU state) of the process's single attachment; the first
// user attaches (creating the segment when there is none).
void attach();
// Drops one user; the last one detaches, and removes the segment when no
// other process is attached.
void detach();
bool attached();

// Under the table's lock: fills the table when no process has counted the
// devices yet (or covers more devices than it did), takes back the devices
// of processes that are gone, and hands the ids this process may use (free,
// or already its own) to `choose`, which returns the ids to reserve, each
// once. With no id to offer it waits for other processes up to the wait
// limit. The reserved ids are returned; nothing is reserved when `choose`
// returns none or throws.
std::vector<int> reserve(int device_num, const std::function<std::vector<int>(const std::vector<int>&)>& choose);

// Gives back one hold per listed id that this process holds.
void release(const std::vector<int>& ids);

// A copy of the table, read under its lock (attached processes only).
table_view read();

} // namespace reservation

VANTREL3_GPU_NS_END
} // namespace QCuda
