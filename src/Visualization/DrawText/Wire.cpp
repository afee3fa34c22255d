/*
 * Builds one wire of the picture as three text lines, top, middle and bottom, that grow to the
 * right together. Their shared length is counted in columns, not bytes, because the glyphs are
 * UTF-8. The name goes on first, then each box is appended after filling the gap up to its column,
 * and draw joins the lines. The quantum and classical wires choose the glyph that fills the middle
 * line.
 */
#include "Visualization/Wire.h"

namespace Vantrel3 {

Wire::Wire(const std::string& filler) : m_filler(filler) {}

void Wire::setName(const std::string& name, unsigned long width) {
    m_top_line.append(width, ' ');
    m_bot_line.append(width, ' ');
    m_mid_line += name;
    m_wire_len = static_cast<int>(width);
}

void Wire::fill_column() {
    m_top_line += ' ';
    m_mid_line += m_filler;
    m_bot_line += ' ';
}

int Wire::append(const DrawBox& box, int column) {
    while (m_wire_len < column) {
        fill_column();
        ++m_wire_len;
    }
    m_top_line += box.getTopStr();
    m_mid_line += box.getMidStr();
    m_bot_line += box.getBotStr();
    m_wire_len += box.getLen();
    return column + box.getLen();
}

int Wire::getWireLength() const { return m_wire_len; }

std::string Wire::draw() const {
    std::string text = m_top_line + "\n" + m_mid_line + "\n";
    if (!m_merged_flag) text += m_bot_line + "\n";
    return text;
}

// `end` must not be below the current length: the text is never cut, yet m_wire_len takes the new
// value regardless.
void Wire::updateWireLen(int end) {
    for (int column = m_wire_len; column < end; ++column) fill_column();
    m_wire_len = end;
}

void Wire::setMergedFlag(bool flag) { m_merged_flag = flag; }

std::string& Wire::getTopLine() { return m_top_line; }
const std::string& Wire::getMidLine() const { return m_mid_line; }
const std::string& Wire::getBotLine() const { return m_bot_line; }

} // namespace Vantrel3

QuantumWire::QuantumWire() : Wire(Vantrel3::ulongToUtf8(Vantrel3::glyph::HORIZONTAL)) {}

ClassWire::ClassWire() : Wire(Vantrel3::ulongToUtf8(Vantrel3::glyph::DOUBLE_HORIZONTAL)) {}
