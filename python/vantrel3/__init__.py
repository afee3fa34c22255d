"""Vantrel3: quantum programs, their simulation, noise models, Pauli operators
and variational circuits with adjoint gradients.

``vantrel3.core`` holds gates, circuits, programs, variational gates,
Hamiltonians, Pauli operators, noise models and the CPU machine;
``vantrel3.ansatzer`` holds the variational circuit ``Ansatzer`` and its
parameter, expression and result classes.
"""
# core first: the types it registers then appear under their Python names in
# the signatures of ansatzer.
from . import core
from . import ansatzer

__all__ = ["core", "ansatzer"]
