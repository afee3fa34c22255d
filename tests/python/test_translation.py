import json

import numpy as np
import pytest

from vantrel3 import core


def _kinds(gates):
    return {g.name() for g in gates}


def _equal_up_to_phase(a, b):
    return abs(abs(np.trace(a.conj().T @ b)) / a.shape[0] - 1) < 1e-7


def _random_unitary(n, seed):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, n)) + 1j * rng.normal(size=(n, n))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def test_bell_program_for_a_chip_and_its_json():
    bell = core.QProg()
    bell << core.H(0) << core.CNOT(0, 1) << core.QMeasure(0, 0) << core.QMeasure(1, 1)
    chip = core.ChipBackend()
    chip.chip_topology = [[0, 1]]
    chip.basic_gates = ["RPhi", "CZ"]
    chip.single_gate_time = 30
    chip.double_gate_time = 60
    out = core.transpile(bell, chip, {}, 1)
    assert _kinds(out.gate_operations()) <= {"RPHI", "CZ"}
    assert "CZ" in _kinds(out.gate_operations())
    parsed = json.loads(out.to_instruction(chip, 0, False))
    assert isinstance(parsed, list)
    keys = [next(iter(entry)) for entry in parsed]
    assert "CZ" in keys and "RPhi" in keys and keys[-1] == "Measure"
    cz = next(entry["CZ"] for entry in parsed if "CZ" in entry)
    assert sorted(cz[:2]) == [0, 1]
    assert sorted(parsed[-1]["Measure"][0]) == [0, 1]
    # The basis of the program entry now takes effect.
    plain = core.transpile(bell, [], {}, 1, ["CZ", "U3"])
    assert _kinds(plain.gate_operations()) <= {"CZ", "U3"}


def test_decompose_three_forms():
    u = _random_unitary(4, 1)
    c = core.decompose(u, [], ["CZ", "U3"])
    assert _kinds(c.gate_operations()) <= {"CZ", "U3"}
    assert _equal_up_to_phase(c.matrix(), u)
    prog = core.QProg()
    prog << core.H(0) << core.QGate(core.GateType.TOFFOLI, [0, 1, 2], []) << core.QMeasure(2, 0)
    out = core.decompose(prog, ["CNOT", "RZ", "RX"])
    assert _kinds(out.gate_operations()) <= {"CNOT", "RZ", "RX"}
    circuit = core.QCircuit()
    circuit << core.QGate(core.GateType.TOFFOLI, [0, 1, 2], []) << core.H(1)
    dc = core.decompose(circuit, ["CZ", "U3"])
    assert _kinds(dc.gate_operations()) <= {"CZ", "U3"}
    assert _equal_up_to_phase(dc.matrix(), circuit.matrix())
    with pytest.raises(RuntimeError, match="decompose: Matrix dimension must be a positive power of 2."):
        core.decompose(np.eye(3), [], ["CZ"])
    with pytest.raises(RuntimeError, match="Foo not supported by the basic_gates"):
        core.decompose(u, [], ["Foo"])
    with pytest.raises(RuntimeError, match="given more than once"):
        core.decompose(u, [1, 1], ["CZ", "U3"])
    with pytest.raises(ValueError, match="two-dimensional"):
        core.decompose(np.ones(4), [], ["CZ"])


def test_a_stray_topology_index_is_refused_not_a_memory_error():
    prog = core.QProg()
    prog << core.CNOT(0, 1) << core.CNOT(1, 2)
    text = "chip topology: edge 2 (2, 100000) names qubit 100000; indices above 4095 are not supported"
    with pytest.raises(RuntimeError) as err:
        core.transpile(prog, [[0, 1], [1, 2], [2, 100000]], {}, 1, [])
    assert str(err.value) == text
    chip = core.ChipBackend()
    chip.chip_topology = [[0, 1], [1, 2], [2, 100000]]
    chip.basic_gates = ["RPhi", "CZ"]
    with pytest.raises(RuntimeError) as err:
        core.transpile(prog, chip, {}, 1)
    assert str(err.value) == text
    with pytest.raises(RuntimeError, match="indices above 4095 are not supported"):
        core.generate_topology(100000, "linear")


@pytest.mark.parametrize("level", [0, 1, 2])
def test_non_finite_gates_are_refused_not_dropped(level):
    prog = core.QProg()
    prog << core.H(0) << core.RZ(0, float("inf")) << core.H(0)
    with pytest.raises(RuntimeError) as err:
        core.transpile(prog, [], {}, level, ["U3", "CZ"])
    assert str(err.value) == "transpile: gate RZ has a parameter that is not a finite number (inf)."


def test_a_twelve_qubit_oracle_is_refused_by_its_unrolled_size():
    # Ten targets and two controls. An uncontrolled 12-qubit QOracle meets the
    # same refusal, but QOracle's own unitarity test of a 4096 x 4096 matrix
    # would be nearly all of this test's work.
    rng = np.random.default_rng(5)
    u = np.zeros((1024, 1024), dtype=complex)
    u[rng.permutation(1024), np.arange(1024)] = np.exp(1j * rng.uniform(-3, 3, 1024))
    prog = core.QProg()
    prog << core.QOracle(list(range(10)), u).control([10, 11])
    chip = core.ChipBackend()
    chip.basic_gates = ["RPhi", "CZ"]
    entries = {
        "transpile": lambda: core.transpile(prog),
        "transpile into a basis": lambda: core.transpile(prog, [], {}, 0, ["U3", "CZ"]),
        "chip": lambda: core.transpile(prog, chip),
        "decompose": lambda: core.decompose(prog, ["U3", "CZ"]),
    }
    for name, call in entries.items():
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == (
            "unroll: gate ORACLE with 2 control qubit(s) would unroll into up to 69195776 gates, "
            "more than the 10000000 one gate may unroll into"
        ), name
