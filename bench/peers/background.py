"""A background load for benchmarks: one process with N spinning threads
(8 by default), to see how a simulator behaves when the machine is busy.

As a context manager:

    from background import BackgroundLoad
    with BackgroundLoad(threads=8):
        ...  # timings here run against the load

As a command (stops on Ctrl-C, SIGTERM or when its stdin closes):

    python bench/peers/background.py [--threads 8] [--seconds S]

The spinner is a tiny C++ program compiled on first use (into
bench/peers/.build, with the system's c++). Python threads hold the GIL and
would keep one core busy, not eight. Without a compiler the fallback is one
Python process whose threads spin in numpy calls that release the GIL.

The load ends reliably: stop() terminates and then kills it; the spinner also
exits when its stdin reaches end of file, so it dies with the process that
started it even after a SIGKILL of that process (and on Linux it asks the
kernel for SIGKILL when its parent dies).
"""
import argparse
import atexit
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.join(HERE, ".build")

SPINNER_SOURCE = r"""
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <unistd.h>
#if defined(__linux__)
#include <csignal>
#include <sys/prctl.h>
#endif

static std::atomic<bool> stop{false};

int main(int argc, char** argv) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 0;  // parent already gone
#endif
    int n = argc > 1 ? std::atoi(argv[1]) : 8;
    if (n < 1) n = 1;
    std::vector<std::thread> team;
    for (int t = 0; t < n; ++t)
        team.emplace_back([t] {
            volatile double x = 1.0 + t;
            while (!stop.load(std::memory_order_relaxed))
                for (int i = 0; i < 100000; ++i) x = x * 1.0000001 + 1e-9;
        });
    std::printf("ready %d\n", n);
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {}  // end of file: the parent is gone or asks us to stop
    stop = true;
    for (auto& th : team) th.join();
    return 0;
}
"""

NUMPY_SPINNER = r"""
import sys, threading
import numpy as np
n = int(sys.argv[1])
stop = False
def spin():
    a = np.random.default_rng(0).random((256, 256))
    while not stop:
        np.sin(a, out=a)  # ufunc loops release the GIL
team = [threading.Thread(target=spin, daemon=True) for _ in range(n)]
for t in team: t.start()
print("ready", n, flush=True)
sys.stdin.buffer.read()
stop = True
"""


def _spinner_binary():
    """Path of the compiled spinner (built once per source change), or None."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if not cxx:
        return None
    tag = hashlib.sha1(SPINNER_SOURCE.encode()).hexdigest()[:12]
    binary = os.path.join(BUILD_DIR, f"spinner-{tag}")
    if os.path.exists(binary):
        return binary
    os.makedirs(BUILD_DIR, exist_ok=True)
    src = os.path.join(BUILD_DIR, f"spinner-{tag}.cpp")
    with open(src, "w") as f:
        f.write(SPINNER_SOURCE)
    tmp = f"{binary}.{os.getpid()}.tmp"
    r = subprocess.run([cxx, "-O1", "-std=c++17", "-pthread", src, "-o", tmp], capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(f"background: cannot build the spinner ({r.stderr.strip()}); using numpy\n")
        return None
    os.replace(tmp, binary)  # atomic: concurrent first uses never see half a file
    return binary


class BackgroundLoad:
    """Keeps `threads` cores busy while active. Idempotent start/stop."""

    def __init__(self, threads=8, cpus=None):
        self.threads = int(threads)
        self.cpus = cpus  # optional iterable of CPU ids to pin the load to
        self.proc = None

    def start(self):
        if self.proc is not None or self.threads <= 0:
            return self
        binary = _spinner_binary()
        cmd = [binary, str(self.threads)] if binary else [sys.executable, "-c", NUMPY_SPINNER, str(self.threads)]
        if self.cpus is not None and shutil.which("taskset"):
            cmd = ["taskset", "-c", ",".join(str(c) for c in self.cpus)] + cmd
        env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     start_new_session=True)  # Ctrl-C at the terminal goes to us, not it
        atexit.register(self.stop)
        line = self.proc.stdout.readline()
        if not line.startswith(b"ready"):
            self.stop()
            raise RuntimeError("background load did not start")
        return self

    def stop(self):
        proc, self.proc = self.proc, None
        if proc is None:
            return
        try:
            proc.stdin.close()  # polite: the spinner leaves at end of file
        except OSError:
            pass
        try:
            proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            proc.terminate()
            try:
                proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if proc.stdout:
            proc.stdout.close()

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def main():
    ap = argparse.ArgumentParser(description="Keep N cores busy until Ctrl-C / SIGTERM / end of stdin.")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=None, help="stop after this long")
    args = ap.parse_args()

    def leave(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, leave)
    # A shell starts background jobs with SIGINT ignored: take it back so
    # `kill -INT` and Ctrl-C both stop the load.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with BackgroundLoad(args.threads) as load:
        print(f"background load: {args.threads} spinning threads in pid {load.proc.pid}", flush=True)
        try:
            if args.seconds is not None:
                time.sleep(args.seconds)
            else:
                while load.running:
                    time.sleep(0.5)
        except KeyboardInterrupt:
            pass
    print("background load stopped", flush=True)


if __name__ == "__main__":
    main()
