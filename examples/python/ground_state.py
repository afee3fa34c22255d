"""Variational ground-state search for the transverse-field Ising chain

    H = -sum_i Z_i Z_{i+1} - g sum_i X_i        (8 qubits, open chain)

driven by adjoint gradients of a hardware-efficient ansatz (RY and RZ layers
with CNOT ladders) and the Adam update rule. The exact ground energy is
computed with numpy from the dense matrix of H.
"""
import numpy as np

from vantrel3 import core
from vantrel3.ansatzer import ADJOINT_DIFF, Ansatzer

N, LAYERS, G = 8, 4, 1.0


def hamiltonian():
    terms = {}
    for q in range(N - 1):
        terms["Z%d Z%d" % (q, q + 1)] = -1.0
    for q in range(N):
        terms["X%d" % q] = -G
    return core.Hamiltonian(terms)


def exact_ground_energy():
    x = np.array([[0, 1], [1, 0]], dtype=float)
    z = np.diag([1.0, -1.0])

    def on(op, q):  # bit q of a basis index is qubit q
        m = np.eye(1)
        for k in reversed(range(N)):
            m = np.kron(m, op if k == q else np.eye(2))
        return m

    h = -sum(on(z, q) @ on(z, q + 1) for q in range(N - 1)) - G * sum(on(x, q) for q in range(N))
    return np.linalg.eigvalsh(h)[0]


def ansatz():
    a = Ansatzer()
    a.set_Param([LAYERS, 2, N], ["layer", "axis", "qubit"])
    for layer in range(LAYERS):
        for q in range(N):
            a << core.RY(q, a.Param([layer, 0, q]))
        for q in range(N):
            a << core.RZ(q, a.Param([layer, 1, q]))
        for q in range(N - 1):
            a << core.CNOT(q, q + 1)
    return a


def main(steps=300, rate=0.05):
    h, a = hamiltonian(), ansatz()
    exact = exact_ground_energy()
    print("exact ground energy %.6f" % exact)
    theta = 0.1 * np.sin(1.7 * np.arange(a.mutable_parameter_total()) + 0.3)
    m, v = np.zeros_like(theta), np.zeros_like(theta)
    beta1, beta2, eps = 0.9, 0.999, 1e-8
    energy = None
    for step in range(1, steps + 1):
        energy, grad = a.get_gradients_and_expectation(theta, h, ADJOINT_DIFF).data()
        grad = np.asarray(grad)
        m = beta1 * m + (1 - beta1) * grad
        v = beta2 * v + (1 - beta2) * grad * grad
        theta -= rate * (m / (1 - beta1**step)) / (np.sqrt(v / (1 - beta2**step)) + eps)
        if step == 1 or step % 25 == 0:
            print("step %3d  energy %.6f  gap to exact %.2e" % (step, energy, energy - exact))
    return energy, exact


if __name__ == "__main__":
    main()
