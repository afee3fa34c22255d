// QIF programs: the layering writes the branches inline between marker
// programs (QIF, QELSEIF, QELSE before a branch, QENDIF after the last one),
// drawn here as the left and right halves of a bracket around the branches.
// A branch with a condition draws a double line down to the classical wire,
// with the condition written under it.
#include <algorithm>

#include "Visualization/DrawPicture.h"

namespace Vantrel3 {

using namespace draw_text;

namespace {

std::string h_line(size_t count) { return repeat(ulongToUtf8(glyph::HORIZONTAL), count); }

std::string side_left() { return ulongToUtf8(glyph::VERTICAL_LEFT); }
std::string side_right() { return ulongToUtf8(glyph::VERTICAL_RIGHT); }

// Takes finished rows, with no "%s" to fill, so the length has to be set by hand. width must be
// the columns of the rows passed in, which the callers ensure by padding.
BoxOnWire piece(const std::string& top, const std::string& mid, const std::string& bot, const std::string& fill,
                size_t width) {
    BoxOnWire box(top, mid, bot, fill);
    box.m_len = static_cast<int>(width);
    return box;
}

} // namespace

// Each marker draws only its half of the bracket. The branches between two markers are separate
// entries, so nothing is descended into here.
void DrawPicture::append_qprog(const QProg& prog) {
    switch (prog.kind) {
    case QIF: append_qif_qprog(prog); break;
    case QELSEIF: append_qelseif_qprog(prog); break;
    case QELSE: append_qelse_qprog(prog); break;
    case QENDIF: append_qendif_qprog(prog); break;
    default: break; // QWHILE and plain programs draw nothing
    }
}

void DrawPicture::append_qif_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QIF"); }
void DrawPicture::append_qelseif_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QELSEIF"); }
void DrawPicture::append_qelse_qprog(const QProg& prog) { append_condition_qprog_start(prog, "QELSE"); }
void DrawPicture::append_qendif_qprog(const QProg& prog) { append_condition_qprog_end(prog, "QENDIF"); }

// The label decides, not the program kind: QELSE returns before the expressions are touched, and
// the empty text later tells the caller to draw no line to the classical wire.
std::string DrawPicture::condition_text(const QProg& prog, const std::string& label) {
    if (label != "QIF" && label != "QELSEIF") return "";
    return prog.branch_exps().at(0).to_string("") + ":All 0b1";
}

void DrawPicture::append_condition_qprog_start(const QProg& prog, std::string label) {
    // Only the marker's qubits that have a wire take part.
    std::vector<size_t> qubits;
    for (size_t q : prog.qubits()) {
        if (has_wire(static_cast<int>(q))) qubits.push_back(q);
    }
    const std::string condition = condition_text(prog, label);
    // Has to come before minmax_element is dereferenced, since an empty list has no smallest or
    // largest qubit.
    if (qubits.empty()) return;
    const auto [lo_it, hi_it] = std::minmax_element(qubits.begin(), qubits.end());
    const int lo = static_cast<int>(*lo_it);
    const int hi = static_cast<int>(*hi_it);
    const std::string lo_text = std::to_string(lo);
    const std::string hi_text = std::to_string(hi);

    const size_t label_len = text_columns(label);
    // Room for the widest index, a blank and the label, or for the condition if that is longer.
    // With highest qubit 10, label "QIF" and a condition of 10 columns, this is max(2 + 3 + 1, 10)
    // = 10, and width becomes 12.
    const size_t inner = std::max(hi_text.size() + label_len + 1, text_columns(condition));
    const size_t width = inner + 2;
    const int column = layer_column(lo, hi);

    const std::string line = ulongToUtf8(glyph::HORIZONTAL);
    const std::string top = ulongToUtf8(glyph::DOWN_RIGHT) + h_line(inner + 1);
    // The lower index is padded to the digits of the higher one; lo <= hi keeps the difference
    // from going below zero. For 2 and 10 the label follows "2" and two blanks.
    const std::string label_row =
        pad_right(side_left() + lo_text + std::string(hi_text.size() - lo_text.size() + 1, ' ') + label, width);
    const std::string side = pad_right(side_left(), width);
    // The double downward joint is the second glyph of the row, so the line below it is drawn at
    // column + 1.
    const std::string bottom = ulongToUtf8(glyph::UP_RIGHT) +
                               (condition.empty() ? line : ulongToUtf8(glyph::DOUBLE_DOWN_SINGLE_HORIZONTAL)) +
                               h_line(inner);

    if (lo == hi) {
        current_segment(lo).append(piece(top, label_row, bottom, line, width), column);
    } else {
        current_segment(lo).append(piece(top, label_row, side, line, width), column);
        // Visits the wires between the ends as well, even those the marker does not use, so that
        // the bracket has no gap; only used wires show their number. The piece on wire hi closes
        // the bracket.
        for (auto it = m_quantum_bit_wires.upper_bound(lo); it != m_quantum_bit_wires.end() && it->first <= hi; ++it) {
            if (it->second.empty()) continue;
            const int q = it->first;
            const bool used = std::find(qubits.begin(), qubits.end(), static_cast<size_t>(q)) != qubits.end();
            const std::string number_row = pad_right(side_left() + (used ? std::to_string(q) : ""), width);
            it->second.back()->append(piece(side, number_row, q == hi ? bottom : side, line, width), column);
        }
    }

    if (condition.empty()) return;
    const MeasureLine down(ulongToUtf8(glyph::DOUBLE_VERTICAL));
    // The line to the classical wire crosses each wire below the bracket, in the column of the
    // joint.
    for (auto it = m_quantum_bit_wires.upper_bound(hi); it != m_quantum_bit_wires.end(); ++it) {
        if (!it->second.empty()) it->second.back()->append(down, column + 1);
    }
    auto classical = m_class_bit_wires.find(0);
    if (classical == m_class_bit_wires.end() || classical->second.empty()) return;
    const std::string fill = ulongToUtf8(glyph::DOUBLE_HORIZONTAL);
    // Starting at column + 1 puts the upward joint of this piece, its first glyph, right under the
    // double line, with the condition flush left beneath it.
    classical->second.back()->append(piece(pad_right(ulongToUtf8(glyph::DOUBLE_VERTICAL), width),
                                           ulongToUtf8(glyph::DOUBLE_UP_HORIZONTAL) + repeat(fill, inner + 1),
                                           pad_right(condition, width), fill, width),
                                     column + 1);
}

// Mirror of the opening half: the side is on the right, so rows are padded on the left. "QENDIF"
// has 6 columns, giving a width of 8 with one blank before the label. No condition is drawn.
void DrawPicture::append_condition_qprog_end(const QProg& prog, std::string label) {
    std::vector<size_t> qubits;
    for (size_t q : prog.qubits()) {
        if (has_wire(static_cast<int>(q))) qubits.push_back(q);
    }
    if (qubits.empty()) return;
    const auto [lo_it, hi_it] = std::minmax_element(qubits.begin(), qubits.end());
    const int lo = static_cast<int>(*lo_it);
    const int hi = static_cast<int>(*hi_it);

    const size_t label_len = text_columns(label);
    const size_t width = label_len + 2;
    const int column = layer_column(lo, hi);

    const std::string line = ulongToUtf8(glyph::HORIZONTAL);
    const std::string top = h_line(label_len + 1) + ulongToUtf8(glyph::DOWN_LEFT);
    const std::string label_row = pad_left(label + side_right(), width);
    const std::string side = pad_left(side_right(), width);
    const std::string bottom = h_line(label_len + 1) + ulongToUtf8(glyph::UP_LEFT);

    if (lo == hi) {
        current_segment(lo).append(piece(top, label_row, bottom, line, width), column);
        return;
    }
    current_segment(lo).append(piece(top, label_row, side, line, width), column);
    // The wires below the first get only the side of the bracket, without numbers, and the last
    // one gets the closing corner.
    for (auto it = m_quantum_bit_wires.upper_bound(lo); it != m_quantum_bit_wires.end() && it->first <= hi; ++it) {
        if (it->second.empty()) continue;
        it->second.back()->append(piece(side, side, it->first == hi ? bottom : side, line, width), column);
    }
}

} // namespace Vantrel3
