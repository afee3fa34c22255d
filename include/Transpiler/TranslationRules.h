#pragma once
// The standard translation rules: each rewrites one gate of its source kind
// into a short list of gates, in circuit order. Rules never read the dagger
// flag; a caller translating a daggered gate daggers and reverses the result.
// Two-qubit rules read the gate's qubits as `QGate::qubits()` (controls
// first), so a folded one-control code reads (control, target).
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

#define VANTREL3_RULE(name) std::vector<QGate> name(const QGate& gate)
VANTREL3_RULE(translate_u3_to_rx_rz);
// Emits RZ and X1 only (RX(pi/2) as X1, RX(pi) as X1, X1); an empty list for
// a gate that is not U3.
VANTREL3_RULE(translate_u3_to_x1_rz);
VANTREL3_RULE(translate_u3_to_u4);
VANTREL3_RULE(translate_h_to_RZ_X1);
VANTREL3_RULE(translate_s_to_RZ);
VANTREL3_RULE(translate_t_to_RZ);
VANTREL3_RULE(translate_p_to_RZ);
VANTREL3_RULE(translate_x_to_x1);
VANTREL3_RULE(translate_y_to_x1_rz);
VANTREL3_RULE(translate_z_to_rz);
VANTREL3_RULE(translate_i_to_u1);
VANTREL3_RULE(translate_u3_to_rphi_rz);
VANTREL3_RULE(translate_y1_to_rz_x1);
VANTREL3_RULE(translate_z1_to_rz);
VANTREL3_RULE(translate_rx_to_rz_x1);
VANTREL3_RULE(translate_ry_to_rz_x1);
VANTREL3_RULE(translate_rphi_to_u3);
VANTREL3_RULE(translate_rz_to_u1);
VANTREL3_RULE(translate_z_to_u1);
VANTREL3_RULE(translate_t_to_u1);
VANTREL3_RULE(translate_p_to_u1);
VANTREL3_RULE(translate_s_to_u1);
VANTREL3_RULE(translate_u1_to_u3);
VANTREL3_RULE(translate_u2_to_u3);
VANTREL3_RULE(translate_u4_to_u3);
VANTREL3_RULE(translate_y_to_u3);
VANTREL3_RULE(translate_ry_to_u3);
VANTREL3_RULE(translate_x_to_u3);
VANTREL3_RULE(translate_rx_to_u3);
VANTREL3_RULE(translate_h_to_u2);
VANTREL3_RULE(translate_x_to_rx);
VANTREL3_RULE(translate_x1_to_rx);
VANTREL3_RULE(translate_y_to_ry);
VANTREL3_RULE(translate_h_to_rx_ry);
VANTREL3_RULE(translate_ch_to_cx_h_p);
VANTREL3_RULE(translate_cu1_to_cx_u1);
VANTREL3_RULE(translate_cu2_to_cx_u1_u3);
VANTREL3_RULE(translate_cu3_to_cx_u1_u3);
VANTREL3_RULE(translate_cu4_to_cx_p_u3);
// CP, and the fixed angles of CT (pi/4) and CS (pi/2).
VANTREL3_RULE(translate_cp_to_cx_p);
VANTREL3_RULE(translate_cy_to_cx_p);
VANTREL3_RULE(translate_cz_to_cx_h);
// CRX, and CX1 with pi/2.
VANTREL3_RULE(translate_crx_to_cx_u1_u3);
// CRY, and CY1 with pi/2.
VANTREL3_RULE(translate_cry_to_cx_ry);
// CRZ, and CZ1 with pi/2.
VANTREL3_RULE(translate_crz_to_cx_rz);
VANTREL3_RULE(translate_crphi_to_oracle);
VANTREL3_RULE(translate_rxx_to_cx_rz_h);
VANTREL3_RULE(translate_ryy_to_cx_rx_rz);
VANTREL3_RULE(translate_rzx_to_cx_rz_h);
VANTREL3_RULE(translate_rzz_to_cx_rz);
VANTREL3_RULE(translate_ms_to_cz_u3);
VANTREL3_RULE(translate_cz_to_ms_u3);
VANTREL3_RULE(translate_cz_to_ms_rphi);
VANTREL3_RULE(translate_iswap_to_cx_s_h);
VANTREL3_RULE(translate_sqiswap_to_cz_rz_x1);
VANTREL3_RULE(translate_swap_to_cx);
VANTREL3_RULE(translate_cx_to_cz_rz_x1);
VANTREL3_RULE(translate_cx_to_cp_u3);
// Two-qubit oracles through the two-qubit basis decomposer (CZ and U4).
VANTREL3_RULE(translate_oracle_to_cz_u4);
// Not registered: direct calls only.
VANTREL3_RULE(translate_cx_to_cz_h);
VANTREL3_RULE(translate_x1_to_rphi);
// A U4 gate as RZ and X1 pieces for the virtual-Z scheme; the half and whole
// turns stay RX(pi/2) and RX(pi), which become a single RPHI each there.
VANTREL3_RULE(translate_u4_to_x1_rz);
#undef VANTREL3_RULE

namespace detail {
// Table A in its chip form: as translate_u3_to_x1_rz, but the half and whole
// turns stay RX gates (one RPHI each in the virtual-Z scheme).
std::vector<QGate> translate_u3_to_x1_rz_chip(const QGate& gate);
} // namespace detail

} // namespace Vantrel3

// The angle reduced to one turn: fmod(x, 2*pi), plus 2*pi when negative.
double normalize_angle(double x);
