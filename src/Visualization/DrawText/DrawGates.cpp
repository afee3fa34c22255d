// Gates and measurements within one layer column: one-wire boxes with their
// control points, controlled gates, swaps, barriers, boxes spanning several
// wires, and measurements down to the classical wire.
//
// Every piece of one operation is placed relative to one column: the
// longest wire among the wires the operation reaches. A qubit that has no
// wire in the picture gets no piece.
#include <algorithm>
#include <fmt/format.h>
#include <variant>

#include "Visualization/DrawPicture.h"
#include "Visualization/DrawText/DrawOptions.h"

namespace Vantrel3 {

using namespace draw_text;

namespace {

// Sorted without repeats.
std::vector<int> sorted_positions(std::vector<int> positions) {
    // unique removes only neighbouring repeats, so the sort has to come first. Callers also need
    // the order from top to bottom to link each wire to the one before it.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

} // namespace

// Edits the label in place, and its final width decides the width of the box, so it has to run
// before the box is built. "RX" with parameter 1.5708 and precision 2 becomes "RX(1.57)", or
// "RX(1.57).dag" for a dagger gate. gate_op must hold a QGate, otherwise std::get throws.
void DrawPicture::append_gate_param(std::string& label, QProgOperation& gate_op) {
    const QGate& gate = std::get<QGate>(gate_op);
    const std::vector<double> params = gate.parameters();
    if (label == "CPHASE") {
        label = "CR";
    } else if (label == "OracularGate") {
        label = "Unitary";
    }
    // A negative setting is raised to 0, because fmt rejects a negative precision.
    const int precision = std::max(0, draw_options::read("precision"));
    if (!params.empty()) {
        label += "(";
        for (size_t k = 0; k < params.size(); ++k) {
            if (k != 0) label += ", ";
            label += fmt::format("{:.{}f}", params[k], precision);
        }
        label += ")";
    }
    if (gate.is_dagger()) label += ".dag";
}

// Draws one box on the first target and a point on each control. If the target has no wire nothing
// is drawn, not even the controls; a control without a wire is merely left out.
void DrawPicture::append_single_gate(std::string label, std::vector<size_t>& targets, std::vector<size_t>& controls) {
    if (targets.empty()) return;
    const int target = static_cast<int>(targets.front());
    if (!has_wire(target)) return;
    std::vector<int> positions{target};
    for (size_t q : controls) {
        if (has_wire(static_cast<int>(q))) positions.push_back(static_cast<int>(q));
    }
    positions = sorted_positions(std::move(positions));

    const int column = layer_column(positions.front(), positions.back());
    BoxOnQuWire box(label);
    // Same half length as the joint of BoxOnQuWire, so points and line meet the box. With column 4
    // and label "H" of length 3, the centre is 5.
    const int centre = column + box.getLen() / 2;
    for (size_t k = 0; k < positions.size(); ++k) {
        const int q = positions[k];
        if (q == target) {
            // The joints have to be in the rows before append is given the box.
            set_connect_direction(q, positions, box);
            current_segment(q).append(box, column);
        } else {
            ControlQuBit point;
            point.set_to_circuit_control();
            set_connect_direction(q, positions, point);
            current_segment(q).append(point, centre);
        }
        // Links this wire to the previous one in the sorted list. For positions 0 and 3 the range
        // is 1 up to but not including 3, so wires 1 and 2 get the crossing.
        if (k != 0) append_ctrl_line(positions[k - 1] + 1, q, centre);
    }
}

// Like append_single_gate, but the target is named separately and the qubits in other are drawn as
// points too. A qubit found in both lists is drawn once, since positions holds no repeats.
void DrawPicture::append_ctrl_gate(std::string label, int target, std::vector<size_t>& other,
                                   std::vector<size_t>& controls) {
    if (!has_wire(target)) return;
    std::vector<int> positions{target};
    for (size_t q : other) {
        if (has_wire(static_cast<int>(q))) positions.push_back(static_cast<int>(q));
    }
    for (size_t q : controls) {
        if (has_wire(static_cast<int>(q))) positions.push_back(static_cast<int>(q));
    }
    positions = sorted_positions(std::move(positions));

    const int column = layer_column(positions.front(), positions.back());
    BoxOnQuWire box(label);
    const int centre = column + box.getLen() / 2;
    for (size_t k = 0; k < positions.size(); ++k) {
        const int q = positions[k];
        if (q == target) {
            set_connect_direction(q, positions, box);
            current_segment(q).append(box, column);
        } else {
            ControlQuBit point;
            if (std::find(controls.begin(), controls.end(), static_cast<size_t>(q)) != controls.end()) {
                point.set_to_circuit_control();
            }
            set_connect_direction(q, positions, point);
            current_segment(q).append(point, centre);
        }
        if (k != 0) append_ctrl_line(positions[k - 1] + 1, q, centre);
    }
}

void DrawPicture::append_swap_gate(std::string /*label*/, std::vector<size_t>& targets,
                                   std::vector<size_t>& controls) {
    if (targets.empty()) return;
    const int first = static_cast<int>(targets.front());
    const int last = static_cast<int>(targets.back());
    // Both ends need a wire, or the swap is dropped together with its controls.
    if (!has_wire(first) || !has_wire(last)) return;
    std::vector<int> point_qubits;
    for (size_t q : controls) {
        const int key = static_cast<int>(q);
        if (has_wire(key) && key != first && key != last) point_qubits.push_back(key);
    }
    // Repeats are removed among the controls only, before the ends are added, so the list has
    // exactly two entries for the ends.
    std::vector<int> positions = sorted_positions(std::move(point_qubits));
    positions.push_back(first);
    positions.push_back(last);
    std::sort(positions.begin(), positions.end());

    const int column = layer_column(positions.front(), positions.back());
    int ends_met = 0;
    for (size_t k = 0; k < positions.size(); ++k) {
        const int q = positions[k];
        // The ends are told apart by their order on the page, not in targets: for targets 3 and 1,
        // wire 1 is met first and gets SwapFrom, wire 3 gets SwapTo.
        if ((q == first || q == last) && ends_met < 2) {
            if (ends_met == 0) {
                SwapFrom end;
                set_connect_direction(q, positions, end);
                current_segment(q).append(end, column);
            } else {
                SwapTo end;
                set_connect_direction(q, positions, end);
                current_segment(q).append(end, column);
            }
            ++ends_met;
        } else {
            ControlQuBit point;
            point.set_to_circuit_control();
            set_connect_direction(q, positions, point);
            // A swap end is one column wide, so the points go at column itself and not at a box
            // centre.
            current_segment(q).append(point, column);
        }
        if (k != 0) append_ctrl_line(positions[k - 1] + 1, q, column);
    }
}

void DrawPicture::append_barrier_gate(std::string label, std::vector<size_t>& targets,
                                      std::vector<size_t>& /*controls*/) {
    std::vector<int> positions;
    for (size_t q : targets) {
        if (has_wire(static_cast<int>(q))) positions.push_back(static_cast<int>(q));
    }
    if (positions.empty()) return;
    positions = sorted_positions(std::move(positions));

    const int column = layer_column(positions.front(), positions.back());
    // The label is not drawn, but its length places the mark where the centre of a box with that
    // label would be: 7 columns give column + (7 + 2) / 2 = column + 4.
    const int barrier = column + static_cast<int>(text_columns(label) + 2) / 2;
    for (size_t k = 0; k < positions.size(); ++k) {
        const int q = positions[k];
        BarrierLine line;
        set_connect_direction(q, positions, line);
        current_segment(q).append(line, barrier);
        // Wires between two barrier wires get a blank column in place of the mark.
        if (k != 0) append_barrier_line(positions[k - 1] + 1, q, barrier);
    }
}

// Covers the wires from `from` up to but not including `to`, whose own piece is drawn by the
// caller. Neighbouring wires give from == to and nothing to draw.
void DrawPicture::append_ctrl_line(int from, int to, int column) {
    if (from >= to) return;
    const ControlLine crossing;
    for (auto it = m_quantum_bit_wires.lower_bound(from); it != m_quantum_bit_wires.end() && it->first < to; ++it) {
        if (!it->second.empty()) it->second.back()->append(crossing, column);
    }
}

void DrawPicture::append_barrier_line(int from, int to, int column) {
    if (from >= to) return;
    const BarrierBridgeLine bridge;
    for (auto it = m_quantum_bit_wires.lower_bound(from); it != m_quantum_bit_wires.end() && it->first < to; ++it) {
        if (!it->second.empty()) it->second.back()->append(bridge, column);
    }
}

// ---- boxes spanning several wires

void DrawPicture::append_double_gate(std::string label, std::vector<size_t>& targets) {
    // The last argument matters only for a span of two wires, where it selects the closing piece.
    draw_spanning_box(label, targets, false);
}

void DrawPicture::append_oracle_gate(std::string label, std::vector<size_t>& targets) {
    draw_spanning_box(label, targets, true);
}

void DrawPicture::draw_spanning_box(const std::string& label, std::vector<size_t>& targets, bool oracle) {
    if (targets.empty()) return;
    const std::vector<int> qubits(targets.begin(), targets.end());
    // Needs the check for empty targets above, as both iterators are dereferenced below.
    const auto [lo, hi] = std::minmax_element(qubits.begin(), qubits.end());

    std::vector<int> span;
    // Takes in each wire between the outermost targets, so the box is unbroken even where a wire
    // is not a target.
    for (auto it = m_quantum_bit_wires.lower_bound(*lo); it != m_quantum_bit_wires.end() && it->first <= *hi; ++it) {
        if (!it->second.empty()) span.push_back(it->first);
    }
    if (span.empty()) return;

    // Index labels: a target's position in the target list, a blank for the
    // wires in between. All pieces are as wide as the widest label needs.
    std::vector<std::string> index_labels;
    size_t index_width = 1;
    for (int key : span) {
        auto found = std::find(qubits.begin(), qubits.end(), key);
        // The number is the place in the target list, not the qubit: for targets 3 and 1, wire 1
        // shows "1" and wire 3 shows "0".
        index_labels.push_back(found == qubits.end() ? " " : std::to_string(found - qubits.begin()));
        index_width = std::max(index_width, text_columns(index_labels.back()));
    }

    const int column = layer_column(span.front(), span.back());
    const size_t n = span.size();
    // For 3 wires this is the second, the true middle; for 4 it is the third, whose top row
    // borders the second wire.
    const int middle = span[n / 2];
    for (size_t k = 0; k < n; ++k) {
        const int key = span[k];
        // The pointer stays valid because index_labels is not changed after the loop that fills
        // it.
        const char* index = index_labels[k].c_str();
        Wire& wire = current_segment(key);
        // The end pieces are tested before the middle ones. With two wires the middle is also the
        // last wire, and it has to close the box.
        if (k == 0) {
            wire.append(BoxMoreTopWire(label, index, index_width), column);
        } else if (k == n - 1 && n == 2 && !oracle) {
            // With two wires there is no separate middle piece, so this closing piece carries the
            // label.
            wire.append(BoxMoreBotWire(label, index, index_width), column);
        } else if (k == n - 1) {
            wire.append(BoxMoreOraBotWire(label, index, index_width), column);
        } else if (key == middle && n % 2 == 1) {
            wire.append(BoxMoreMidWire(label, index, index_width), column);
        } else if (key == middle) {
            // Even number of wires: the label is on this piece's top row, which puts it halfway
            // down the box.
            wire.append(BoxMoreMidTWire(label, index, index_width), column);
        } else {
            wire.append(BoxMoreMidBWire(label, index, index_width), column);
        }
    }
}

// ---- measurements

void DrawPicture::appendMeasure(QMeasure& measure) {
    const int qubit = static_cast<int>(measure.get_qubit());
    const size_t bit = measure.get_cbit().index;
    if (!has_wire(qubit)) return;
    auto classical = m_class_bit_wires.find(0);

    // The measured wire, every wire below it and the classical wire.
    int column = getMaxQuWireLength(m_quantum_bit_wires.lower_bound(qubit), m_quantum_bit_wires.end());
    // The double line passes through all of these, so it has to start beyond the longest of them,
    // or it would run into something already drawn.
    column = std::max(column, getMaxQuWireLength(m_class_bit_wires.begin(), m_class_bit_wires.end()));

    const int end = current_segment(qubit).append(MeasureFrom(), column);
    // Counted back from the end of the four-column MeasureFrom box, this is its third column,
    // where the downward joint is.
    const int line_column = end - 2;
    if (classical != m_class_bit_wires.end() && !classical->second.empty()) {
        // MeasureTo has its upward joint in the first column, so placing it at line_column lets
        // the double line end on it.
        classical->second.back()->append(MeasureTo(bit), line_column);
    }
    const MeasureLine crossing(ulongToUtf8(glyph::DOUBLE_VERTICAL_SINGLE_HORIZONTAL));
    // Starts after the measured wire, which already has its box, and uses the crossing so that the
    // wires below stay visible through the line.
    for (auto it = m_quantum_bit_wires.upper_bound(qubit); it != m_quantum_bit_wires.end(); ++it) {
        if (!it->second.empty()) it->second.back()->append(crossing, line_column);
    }
}

} // namespace Vantrel3
