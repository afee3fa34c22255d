"""GPUQVM in vantrel3.core: present in every build; on a machine without a
usable CUDA device (or in a build without the GPU back end) constructing it
raises RuntimeError, and so does an expectation value asked of "GPU"."""
import numpy as np
import pytest

from vantrel3 import core


def _gpu_error():
    try:
        core.GPUQVM()
    except RuntimeError as e:
        return str(e)
    return None


def test_gpu_machine_without_a_device_raises_the_same_text_everywhere():
    text = _gpu_error()
    if text is None:
        pytest.skip("a usable CUDA device is present")
    assert text
    prog = core.QProg(core.QCircuit() << core.H(0))
    with pytest.raises(RuntimeError) as e:
        core.expval_pauli_operator(prog, core.PauliOperator({"Z0": 1.0}), backend="GPU")
    if "not available in this build" in text:
        assert "not available in this build" in str(e.value)
    else:
        assert str(e.value) == text


def test_gpu_machine_has_the_cpu_machine_methods():
    for name in ("run", "result_counts", "result_state", "result_prob_list", "result_prob_dict"):
        if _gpu_error() is None or "not available in this build" not in _gpu_error():
            assert hasattr(core.GPUQVM, name), name


def test_gpu_machine_runs_like_the_cpu_machine_when_a_device_is_there():
    if _gpu_error() is not None:
        pytest.skip("no usable CUDA device")
    prog = core.QProg(core.QCircuit() << core.H(0) << core.CNOT(0, 1))
    gpu, cpu = core.GPUQVM(), core.CPUQVM()
    gpu.run(prog)
    cpu.run(prog)
    np.testing.assert_allclose(gpu.result_state(), cpu.result_state(), atol=1e-12)
