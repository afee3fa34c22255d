#pragma once
// Runs a test case in a forked child, for cases that crash or hang: the
// child is killed by an alarm when it runs past its limit (a hang guard,
// generous, never a measure of speed), and the parent learns how it ended.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

namespace test_support {

// ThreadSanitizer does not support threads started in the child of a
// process that had several threads; such a child dies with a report.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// AddressSanitizer reserves terabytes of address space: a test that limits
// a child's address space cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// GCC 12's AddressSanitizer does not hold its allocator's locks across
// fork(): a child forked while another thread is inside malloc can wait for
// ever on a lock that thread held. Tests that fork while other threads
// allocate run in the plain build only.
inline constexpr bool kForkWhileOthersAllocateMayHang = kAddressSanitizer;
inline constexpr const char* kForkWhileOthersAllocateReason =
    "the sanitizer's allocator keeps its locks held in a child forked while other threads allocate";

// Forks; the child runs `body` (its exit code: 0 for success; an exception
// is code 2) under alarm(seconds). Returns immediately with the child's pid
// in the parent (-1 when fork failed).
inline pid_t start_child(unsigned seconds, const std::function<int()>& body) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    alarm(seconds);
    int code = 3;
    try {
        code = body();
    } catch (const std::exception& e) {
        std::cerr << "child: " << e.what() << std::endl;
        code = 2;
    } catch (...) {
        code = 2;
    }
    std::fflush(nullptr);
    _exit(code);
}

// How child `pid` ended: "exit 0" for success, "exit N", "hung (alarm)",
// "signal N (name)". A child still there `seconds` after its own alarm
// should have fired is killed and reported as hung.
inline std::string wait_child(pid_t pid, unsigned seconds) {
    if (pid < 0) return "fork failed";
    int status = 0;
    // Polls in steps of 10 ms, up to the child's alarm plus a minute.
    const long polls = (long(seconds) + 60) * 100;
    for (long i = 0;; ++i) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return "waitpid failed";
        if (i >= polls) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "hung (killed)";
        }
        usleep(10000);
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGALRM) return "hung (alarm)";
        const char* name = strsignal(sig);
        return "signal " + std::to_string(sig) + " (" + (name ? name : "?") + ")";
    }
    return "status " + std::to_string(status);
}

// start_child then wait_child.
inline std::string run_in_child(unsigned seconds, const std::function<int()>& body) {
    return wait_child(start_child(seconds, body), seconds);
}

} // namespace test_support
