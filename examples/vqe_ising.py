"""Variational ground-state search of the transverse-field Ising chain.

    H = -sum_i Z_i Z_{i+1} - g sum_i X_i      (8 qubits, open chain, g = 1)

An ansatz of RY layers with CNOT ladders (one RZ layer in between) is driven
by the adjoint gradients of vantrel3.ansatzer and the Adam update rule; the
exact ground energy comes from the dense 256 x 256 matrix of H in numpy.

Run with the package importable, e.g. PYTHONPATH=build/python python3.12 examples/vqe_ising.py
"""
import time

import numpy as np

from vantrel3 import ansatzer, core

N, G, LAYERS, STEPS = 8, 1.0, 5, 600


def ising_terms(n, g):
    terms = {f"Z{q} Z{q + 1}": -1.0 for q in range(n - 1)}
    terms.update({f"X{q}": -g for q in range(n)})
    return terms


def exact_ground_energy(n, g):
    """Smallest eigenvalue of the dense Hamiltonian, built with numpy alone."""
    x = np.array([[0.0, 1.0], [1.0, 0.0]])
    z = np.diag([1.0, -1.0])

    def on(ops):  # ops: {qubit: matrix}; qubit 0 is the least significant bit
        m = np.array([[1.0]])
        for q in reversed(range(n)):
            m = np.kron(m, ops.get(q, np.eye(2)))
        return m

    h = sum(-on({q: z, q + 1: z}) for q in range(n - 1))
    h = h + sum(-g * on({q: x}) for q in range(n))
    return np.linalg.eigvalsh(h)[0]


def build_ansatz(n, layers):
    a = ansatzer.Ansatzer()
    a.set_Param([layers, 2, n], ["layer", "axis", "qubit"])
    for layer in range(layers):
        for q in range(n):
            a << core.RY(q, a.Param([layer, 0, q]))
        for q in range(n - 1):
            a << core.CNOT(q, q + 1)
        for q in range(n):
            a << core.RZ(q, a.Param([layer, 1, q]))
    return a


def main(steps=STEPS):
    hamiltonian = core.Hamiltonian(ising_terms(N, G))
    exact = exact_ground_energy(N, G)
    # The observable's own matrix agrees with the numpy one.
    assert abs(np.linalg.eigvalsh(hamiltonian.matrix())[0] - exact) < 1e-9

    ansatz = build_ansatz(N, LAYERS)
    rng = np.random.default_rng(7)
    theta = rng.normal(0.0, 0.1, ansatz.mutable_parameter_total())

    lr, beta1, beta2, eps = 0.05, 0.9, 0.999, 1e-8
    m = np.zeros_like(theta)
    v = np.zeros_like(theta)
    print(f"transverse-field Ising chain, {N} qubits, g = {G}: exact ground energy {exact:.6f}")
    print(f"ansatz: {LAYERS} layers, {ansatz.mutable_parameter_total()} parameters")
    start = time.perf_counter()
    for step in range(1, steps + 1):
        result = ansatz.get_gradients_and_expectation(theta, hamiltonian, ansatzer.ADJOINT_DIFF)
        energy, grad = result.expectation_val(), np.array(result.gradients())
        m = beta1 * m + (1 - beta1) * grad
        v = beta2 * v + (1 - beta2) * grad * grad
        theta -= lr * (m / (1 - beta1 ** step)) / (np.sqrt(v / (1 - beta2 ** step)) + eps)
        if step == 1 or step % 100 == 0:
            print(f"step {step:4d}  energy {energy: .6f}  error {energy - exact:.2e}")
    final = ansatz.get_gradients_and_expectation(theta, hamiltonian, ansatzer.ADJOINT_DIFF).expectation_val()
    print(f"final energy {final:.6f}, exact {exact:.6f}, relative error {abs(final - exact) / abs(exact):.2e} "
          f"({time.perf_counter() - start:.1f} s)")
    return final, exact


if __name__ == "__main__":
    main()
