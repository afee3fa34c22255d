"""Vantrel3: quantum programs, simulation, Pauli operators and variational
circuits with adjoint gradients.

`vantrel3.core` holds gates, circuits, programs, variational gates,
Hamiltonians, Pauli operators and noise models; `vantrel3.ansatzer` the
variational circuit class `Ansatzer`, its parameter expressions and results.
"""
from . import core
from . import ansatzer

__all__ = ["core", "ansatzer"]
