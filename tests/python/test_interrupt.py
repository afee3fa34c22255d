"""Long calls release the GIL and stop on Ctrl-C.

While a long call works in C++, other Python threads run; SIGINT stops the
call on the main thread with KeyboardInterrupt, the object it worked on is
left whole and the modules keep working. Whether a call has entered C++ is
read from the modules' count of calls running without the GIL, never from a
clock: the work below takes minutes when nothing stops it.
"""
import os
import signal
import threading
import time

import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core

TICKS = 20


def _layers(n, layers, measured=False):
    p = core.QProg()
    for layer in range(layers):
        for q in range(n):
            p << core.RY(q, 0.1 + 0.01 * (q + layer)) << core.RZ(q, 0.3 + 0.02 * q)
        for q in range(layer % 2, n - 1, 2):
            p << core.CNOT(q, q + 1)
    if measured:
        for q in range(n):
            p << core.measure(q, q)
    return p


def _random_pairs(n, gates, seed):
    rng = np.random.default_rng(seed)
    p = core.QProg()
    for _ in range(gates):
        a, b = rng.choice(n, 2, replace=False)
        p << core.CNOT(int(a), int(b)) << core.RZ(int(b), 0.3)
    return p


def _unitary(n, seed):
    rng = np.random.default_rng(seed)
    d = 2**n
    u, _ = np.linalg.qr(rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d)))
    return u


def _ansatz(n, layers):
    a = az.Ansatzer()
    a.set_Param([layers, n])
    for layer in range(layers):
        for q in range(n):
            a << core.RY(q, a.Param([layer, q]))
        for q in range(n - 1):
            a << core.CNOT(q, q + 1)
    return a


class _Ticker:
    """Ticks once the main thread's call runs in C++, noting each time whether
    the call still runs; after TICKS ticks it sends SIGINT (to the process:
    any thread may receive it) unless told to stop."""

    def __init__(self, module, interrupt=True):
        self.module = module
        self.seen = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(interrupt,), daemon=True)
        self.thread.start()

    def _run(self, interrupt):
        while self.module._calls_in_progress() == 0:
            if self.done.wait(0.0005):
                return
        for _ in range(TICKS):
            self.seen.append(self.module._calls_in_progress())
            time.sleep(0.001)
        if interrupt and not self.done.is_set():
            os.kill(os.getpid(), signal.SIGINT)

    def finish(self):
        self.done.set()
        self.thread.join()


def _bell_counts():
    vm = core.CPUQVM()
    vm.run(core.QProg() << core.H(0) << core.CNOT(0, 1) << core.measure(0, 0) << core.measure(1, 1), 200)
    return vm.result_counts()


def _mps_case():
    vm = core.MPSQVM()
    prog = _layers(14, 3000)

    def after():
        with pytest.raises(RuntimeError, match="MPSQVM pmeasure: no state yet; run a program first."):
            vm.pmeasure([0])
        assert vm.result_counts() == {}
        vm.run(_layers(3, 2, measured=True), 100)
        assert sum(vm.result_counts().values()) == 100
        assert vm.pmeasure([0]).sum() == pytest.approx(1.0)

    return core, lambda: vm.run(prog, 1), after


def _cpu_case():
    vm = core.CPUQVM()
    prog = _layers(20, 600, measured=True)

    def after():
        assert vm.result_counts() == {}
        assert len(vm.result_state()) == 0
        vm.run(_layers(3, 2, measured=True), 100)
        assert sum(vm.result_counts().values()) == 100
        assert len(vm.result_state()) == 8

    return core, lambda: vm.run(prog, 1000), after


def _expectation_case():
    prog = _layers(20, 600)
    h = core.Hamiltonian({"Z0 Z1": 1.0, "X5": 0.5})
    return core, lambda: core.expval_hamiltonian(prog, h), lambda: None


def _dense_unitary(n, seed):
    # Phases around a discrete Fourier transform: dense and generic enough
    # that synthesis recurses through every block, yet made without a large
    # QR (numpy's threaded BLAS is slow on a busy machine).
    rng = np.random.default_rng(seed)
    d = 2**n
    left, right = (np.exp(2j * np.pi * rng.random(d)) for _ in range(2))
    return left[:, None] * np.fft.fft(np.eye(d), norm="ortho") * right[None, :]


def _synthesis_case():
    u = _dense_unitary(10, 3)

    def after():
        c = core.synthesize_qcircuit(_unitary(3, 4), [0, 1, 2])
        assert np.allclose(c.matrix(), _unitary(3, 4), atol=1e-9)

    return core, lambda: core.synthesize_qcircuit(u, list(range(10))), after


def _transpile_case():
    prog = _random_pairs(60, 60000, 1)
    chain = core.generate_topology(60, "linear")
    small = core.QProg() << core.H(0) << core.CNOT(0, 2)

    def after():
        out = core.transpile(small, core.generate_topology(3, "linear"), {}, 2)
        assert len(out.gate_operations()) > 0

    return core, lambda: core.transpile(prog, chain, {}, 2), after


def _gradient_case():
    a = _ansatz(20, 200)
    h = core.Hamiltonian({"Z0 Z1": 1.0, "X3": 0.5})
    params = np.zeros(a.mutable_parameter_total())

    def after():
        # The stopped circuit is whole (its parameter array bound again) ...
        assert len(a(params.reshape(a.get_Param_dims())).circuits()) == 1
        # ... and gradients work: <Z0 Z1> after RY(t0), RY(t1), CNOT is cos(t1).
        small = _ansatz(2, 1)
        r = small.get_gradients_and_expectation(np.array([0.3, 0.4]), core.Hamiltonian({"Z0 Z1": 1.0}), az.ADJOINT_DIFF)
        assert r.expectation_val() == pytest.approx(np.cos(0.4))
        assert r.gradients() == pytest.approx([0.0, -np.sin(0.4)], abs=1e-12)

    return az, lambda: a.get_gradients(params, h, az.ADJOINT_DIFF), after


CASES = {
    "mps_run": _mps_case,
    "cpu_run": _cpu_case,
    "expectation": _expectation_case,
    "synthesis": _synthesis_case,
    "transpile": _transpile_case,
    "gradient": _gradient_case,
}


@pytest.fixture
def default_sigint():
    # Python's own handler, as in an interactive session: a process started
    # in the background of a shell inherits SIGINT ignored.
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, old)


@pytest.mark.parametrize("name", sorted(CASES))
def test_ctrl_c_stops_a_long_call_while_other_threads_tick(name, default_sigint):
    module, call, after = CASES[name]()
    ticker = _Ticker(module)
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        ticker.finish()
    # Every tick ran while the call was still in C++: the GIL was free.
    assert ticker.seen == [x for x in ticker.seen if x > 0]
    assert len(ticker.seen) == TICKS
    assert module._calls_in_progress() == 0
    after()
    assert set(_bell_counts()) <= {"00", "11"}


def test_another_sigint_handler_runs_after_the_call_instead_of_stopping_it():
    # Only Python's default handler means "interrupt": with the program's own
    # handler the call runs to its end and the handler then sees the signal.
    hits = []
    old = signal.signal(signal.SIGINT, lambda s, f: hits.append(s))
    vm = core.MPSQVM()
    try:
        ticker = _Ticker(core)
        try:
            vm.run(_layers(12, 300, measured=True), 100)
        finally:
            ticker.finish()
        assert sum(vm.result_counts().values()) == 100
        assert len(ticker.seen) == TICKS, "the run outlasted the ticks"
        for _ in range(1000):
            if hits:
                break
            time.sleep(0.001)
        assert hits == [signal.SIGINT]
    finally:
        signal.signal(signal.SIGINT, old)
    assert signal.getsignal(signal.SIGINT) is old


def test_machines_on_several_threads_give_their_serial_results():
    progs = [_layers(12, 20 + 5 * k, measured=False) for k in range(4)]

    def state_of(k, machine):
        vm = machine()
        vm.run(progs[k], 1)
        return vm.result_state()

    for machine in (core.CPUQVM, core.MPSQVM):
        serial = [state_of(k, machine) for k in range(4)]
        results = [None] * 4
        threads = [threading.Thread(target=lambda k=k: results.__setitem__(k, state_of(k, machine))) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k in range(4):
            assert np.allclose(results[k], serial[k], atol=1e-12)


def test_one_machine_used_from_two_threads_holds_one_whole_run():
    # Runs on one machine take turns: the record is one run's, never a mix,
    # and a state read while the other thread runs is a whole state.
    vm = core.CPUQVM()
    progs = {
        "zeros": core.QProg() << core.I(0) << core.I(1) << core.measure(0, 0) << core.measure(1, 1),
        "ones": core.QProg() << core.X(0) << core.X(1) << core.X(2) << core.measure(0, 0) << core.measure(1, 1),
    }
    expected = {"zeros": {"00": 300}, "ones": {"11": 300}}
    seen, states = [], []

    def work(name):
        for _ in range(30):
            vm.run(progs[name], 300)
            seen.append(vm.result_counts())
            states.append(vm.result_state())

    threads = [threading.Thread(target=work, args=(name,)) for name in progs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(seen) == 60
    assert all(counts in expected.values() for counts in seen)
    for state in states:
        assert len(state) in (4, 8)
        assert np.vdot(state, state).real == pytest.approx(1.0)
        assert np.count_nonzero(np.abs(state) > 0.5) == 1
