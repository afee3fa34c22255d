/*
 * Builds the three-row pictures (top, middle, bottom) that a text circuit diagram is put together
 * from: marks one or two columns wide, boxes on one wire and pieces of boxes over several wires.
 * Glyph constants become strings through ulongToUtf8, and the padding helpers count characters,
 * not bytes, so that rows line up. Boxes with a label start from rows holding "%s", which their
 * constructors fill while also setting the length. set_top_connected and set_bot_connected rewrite
 * a row of a finished box where a vertical line meets it, so they are called before the box is
 * appended to a wire.
 */
#include "Visualization/DrawBox.h"

#include <algorithm>

using Vantrel3::ulongToUtf8;
namespace glyph = Vantrel3::glyph;

namespace Vantrel3 {

// Unpacks a code that holds the UTF-8 bytes of a character, highest byte first. Zero bytes are
// skipped, so leading zeros add nothing: 0xE29480 becomes the three bytes E2 94 80, and code 0
// gives an empty string.
std::string ulongToUtf8(unsigned long code) {
    std::string text;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte != 0) text.push_back(static_cast<char>(byte));
    }
    return text;
}

namespace draw_text {

// Counts one column per character, so a three-byte line glyph counts as 1 where size() would say
// 3.
size_t text_columns(const std::string& text) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// Text that already fills the columns comes back whole and is not cut; the same test keeps the
// unsigned columns - have from wrapping below zero. A text of 2 columns padded to 5 gets 3 blanks.
std::string pad_right(const std::string& text, size_t columns) {
    const size_t have = text_columns(text);
    return have >= columns ? text : text + std::string(columns - have, ' ');
}

// Same rule with the blanks in front, which sets numbers flush right: "5" in 2 columns becomes "
// 5".
std::string pad_left(const std::string& text, size_t columns) {
    const size_t have = text_columns(text);
    return have >= columns ? text : std::string(columns - have, ' ') + text;
}

std::string repeat(const std::string& text, size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
}

} // namespace draw_text

// The rows are stored as given, "%s" markers included. No length is set here, so a class whose
// width depends on its label assigns m_len in its own constructor.
DrawBox::DrawBox(const std::string& top, const std::string& mid, const std::string& bot)
    : m_top_str(top), m_mid_str(mid), m_bot_str(bot) {}

} // namespace Vantrel3

namespace {

// Writes the bytes of `glyph` over `row` from byte 3 * column; each write is
// checked, so a position past the end throws std::out_of_range.
void overwrite_glyph(std::string& row, int column, const std::string& glyph_text) {
    // The offset is right only if each character before the column takes three bytes, as in a row
    // made of line glyphs alone. Blanks or label text in front would shift the write to the wrong
    // bytes.
    const size_t start = 3 * static_cast<size_t>(column);
    for (size_t k = 0; k < glyph_text.size(); ++k) row.at(start + k) = glyph_text[k];
}

// Replaces the single "%s" of a template by `inside`; a "%" inside the
// inserted text is copied unchanged.
std::string fill_template(const std::string& pattern, const std::string& inside) {
    // A row without a marker is returned as it is, so filling the same row twice has no effect
    // unless the inserted text brought a marker with it.
    const size_t at = pattern.find("%s");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + inside + pattern.substr(at + 2);
}

} // namespace

// ---- fixed boxes

MeasureTo::MeasureTo(size_t bit) : DrawBox("", "", "") {
    const std::string number = std::to_string(bit);
    // At least two columns, more when the number needs them: bit 5 gives width 2 and the bottom
    // row " 5", bit 123 gives width 3.
    const size_t width = std::max<size_t>(2, number.size());
    m_len = static_cast<int>(width);
    m_top_str = std::string(width, ' ');
    // The upward joint has to stay in the first column, because appendMeasure places this box
    // exactly at the column of the double line coming down.
    m_mid_str = ulongToUtf8(glyph::DOUBLE_UP_HORIZONTAL) + Vantrel3::draw_text::repeat(ulongToUtf8(glyph::DOUBLE_HORIZONTAL), width - 1);
    m_bot_str = Vantrel3::draw_text::pad_left(number, width);
}

MeasureFrom::MeasureFrom() : DrawBox("", "", "") {
    // All three rows are four columns wide. The double downward joint is in the third column,
    // under the M, and appendMeasure counts on that place when it runs its line down.
    m_top_str.append(" ").append(ulongToUtf8(glyph::DOWN_RIGHT)).append(ulongToUtf8(glyph::HORIZONTAL));
    m_top_str.append(ulongToUtf8(glyph::DOWN_LEFT));
    m_mid_str.append(ulongToUtf8(glyph::HORIZONTAL)).append(ulongToUtf8(glyph::VERTICAL_LEFT)).append("M");
    m_mid_str.append(ulongToUtf8(glyph::VERTICAL_RIGHT));
    m_bot_str.append(" ").append(ulongToUtf8(glyph::UP_RIGHT));
    m_bot_str.append(ulongToUtf8(glyph::DOUBLE_DOWN_SINGLE_HORIZONTAL)).append(ulongToUtf8(glyph::UP_LEFT));
}

// The outer rows are fixed and the caller picks the middle one: a measurement passes a crossing
// that keeps the wire visible, a condition passes the plain double line.
MeasureLine::MeasureLine(const std::string& mid)
    : DrawBox(ulongToUtf8(glyph::DOUBLE_VERTICAL), mid, ulongToUtf8(glyph::DOUBLE_VERTICAL)) {}

// Upper end of a swap: the line to the other end leaves downwards from the start, and the top
// stays blank until a control above connects to it.
SwapFrom::SwapFrom() : DrawBox(" ", "X", ulongToUtf8(glyph::VERTICAL)) {}
void SwapFrom::set_top_connected() { m_top_str = ulongToUtf8(glyph::VERTICAL); }
void SwapFrom::set_bot_connected() { m_bot_str = ulongToUtf8(glyph::VERTICAL); }

// Lower end, the mirror of SwapFrom: joined upwards from the start, blank below until connected.
SwapTo::SwapTo() : DrawBox(ulongToUtf8(glyph::VERTICAL), "X", " ") {}
void SwapTo::set_top_connected() { m_top_str = ulongToUtf8(glyph::VERTICAL); }
void SwapTo::set_bot_connected() { m_bot_str = ulongToUtf8(glyph::VERTICAL); }

// The point sits in the first of two columns. The connected rows carry a trailing blank so that
// all rows keep the same width.
ControlQuBit::ControlQuBit() : DrawBox("  ", ulongToUtf8(glyph::ASTERISK) + ulongToUtf8(glyph::HORIZONTAL), "  ") {}
void ControlQuBit::set_top_connected() { m_top_str = ulongToUtf8(glyph::VERTICAL) + " "; }
void ControlQuBit::set_bot_connected() { m_bot_str = ulongToUtf8(glyph::VERTICAL) + " "; }
void ControlQuBit::set_to_circuit_control() {
    m_mid_str = ulongToUtf8(glyph::ASTERISK) + ulongToUtf8(glyph::HORIZONTAL);
}

// Goes on wires that a control line passes without acting on them, hence a crossing in the middle
// row and no point.
ControlLine::ControlLine()
    : DrawBox(ulongToUtf8(glyph::VERTICAL), ulongToUtf8(glyph::CROSS), ulongToUtf8(glyph::VERTICAL)) {}

BarrierLine::BarrierLine() : DrawBox("!", "!", "!") {}
// A barrier's rows are "!" whether joined or not.
void BarrierLine::set_top_connected() {}
void BarrierLine::set_bot_connected() {}

BarrierBridgeLine::BarrierBridgeLine() : DrawBox(" ", " ", " ") {}
LayerLine::LayerLine() : DrawBox(" ", " ", " ") {}
WrapLine::WrapLine() : DrawBox(">", ">", ">") {}
TimeSequenceLine::TimeSequenceLine() : DrawBox(":", ":", ":") {}

// ---- boxes with a fill glyph

BoxOnWire::BoxOnWire(const std::string& top, const std::string& mid, const std::string& bot, const std::string& fill)
    : DrawBox(top, mid, bot), m_fill(fill) {}

void BoxOnWire::setStr(std::string& row, int column, const std::string& glyph_text) {
    overwrite_glyph(row, column, glyph_text);
}

// The label is measured in characters, and both edges get as many fill glyphs. For "CR" n is 2, so
// each edge has 2 fill glyphs between its corners and m_len is 4, sides included.
BoxOnQuWire::BoxOnQuWire(const std::string& label)
    : BoxOnWire(ulongToUtf8(glyph::DOWN_RIGHT) + "%s" + ulongToUtf8(glyph::DOWN_LEFT),
                ulongToUtf8(glyph::VERTICAL_LEFT) + "%s" + ulongToUtf8(glyph::VERTICAL_RIGHT),
                ulongToUtf8(glyph::UP_RIGHT) + "%s" + ulongToUtf8(glyph::UP_LEFT), ulongToUtf8(glyph::HORIZONTAL)),
      m_top_joint(ulongToUtf8(glyph::UP_HORIZONTAL)),
      m_bot_joint(ulongToUtf8(glyph::DOWN_HORIZONTAL)) {
    const size_t n = Vantrel3::draw_text::text_columns(label);
    const std::string edge = Vantrel3::draw_text::repeat(m_fill, n);
    m_top_str = fill_template(m_top_str, edge);
    m_mid_str = fill_template(m_mid_str, label);
    m_bot_str = fill_template(m_bot_str, edge);
    m_len = static_cast<int>(n + 2);
}

// Replaces one edge glyph by a joint, so the row keeps its length. With label "H" m_len is 3 and
// the joint goes to column 1, bytes 3 to 5. The gate drawing code takes half the length too, which
// makes its vertical line meet the joint.
void BoxOnQuWire::set_top_connected() { setStr(m_top_str, m_len / 2, m_top_joint); }
void BoxOnQuWire::set_bot_connected() { setStr(m_bot_str, m_len / 2, m_bot_joint); }

// ---- pieces of spanning boxes

namespace {
// Functions rather than constants: boxes may be built before this unit's
// static initialisers have run.
std::string kVertical() { return ulongToUtf8(glyph::VERTICAL); }
std::string kLeftSide() { return ulongToUtf8(glyph::VERTICAL_LEFT); }
std::string kRightSide() { return ulongToUtf8(glyph::VERTICAL_RIGHT); }

// The insides of one piece: F (fill), B (blanks), L (index label and blanks)
// and the label row, for a label of n columns and index labels of `iw`
// columns. Each inside is n + 3 + iw columns wide.
struct PieceInsides {
    std::string fill, blanks, index_row, label_top, label_mid;
};

// Pads each inside to one common width so that the pieces stack into a straight box. With a label
// of 4 columns and an index width of 1, inner is 8: the label row is the index, a blank, the label
// and 2 blanks.
PieceInsides make_insides(const std::string& label, const char* index_label, size_t index_width,
                          const std::string& fill) {
    const size_t n = Vantrel3::draw_text::text_columns(label);
    // An index width of 0 is raised to 1 here and in piece_len; if the two differed, m_len would
    // no longer match the rows.
    const size_t iw = std::max<size_t>(1, index_width);
    const size_t inner = n + 3 + iw;
    const std::string index_text = Vantrel3::draw_text::pad_right(index_label ? index_label : "", iw);
    PieceInsides p;
    p.fill = Vantrel3::draw_text::repeat(fill, inner);
    p.blanks = std::string(inner, ' ');
    p.index_row = Vantrel3::draw_text::pad_right(index_text, inner);
    p.label_top = Vantrel3::draw_text::pad_right("  " + label, inner);
    p.label_mid = Vantrel3::draw_text::pad_right(index_text + " " + label, inner);
    return p;
}

int piece_len(const std::string& label, size_t index_width) {
    // The inner width plus the two sides: 4 + 5 + 1 = 10 for the 8 columns of a 4-column label.
    return static_cast<int>(Vantrel3::draw_text::text_columns(label) + 5 + std::max<size_t>(1, index_width));
}
} // namespace

BoxFrame::BoxFrame(const std::string& top, const std::string& mid, const std::string& bot)
    : DrawBox(top, mid, bot), m_fill(ulongToUtf8(glyph::HORIZONTAL)) {}

void BoxFrame::setStr(std::string& row, int column, const std::string& glyph_text) {
    overwrite_glyph(row, column, glyph_text);
}

// Uses up the "%s" markers, so it is called once, from the constructor of the finished piece. len
// must equal the columns of the filled rows with both sides; it is stored without a check.
void BoxFrame::fill_templates(const std::string& top, const std::string& mid, const std::string& bot, int len) {
    m_top_str = fill_template(m_top_str, top);
    m_mid_str = fill_template(m_mid_str, mid);
    m_bot_str = fill_template(m_bot_str, bot);
    m_len = len;
}

BoxTopWire::BoxTopWire()
    : BoxFrame(ulongToUtf8(glyph::DOWN_RIGHT) + "%s" + ulongToUtf8(glyph::DOWN_LEFT), kLeftSide() + "%s" + kRightSide(),
               kVertical() + "%s" + kVertical()) {}
BoxMidTopWire::BoxMidTopWire()
    : BoxFrame(kVertical() + "%s" + kVertical(), kLeftSide() + "%s" + kRightSide(), kVertical() + "%s" + kVertical()) {}
BoxMidWire::BoxMidWire()
    : BoxFrame(kVertical() + "%s" + kVertical(), kLeftSide() + "%s" + kRightSide(), kVertical() + "%s" + kVertical()) {}
BoxMidBotWire::BoxMidBotWire()
    : BoxFrame(kVertical() + "%s" + kVertical(), kLeftSide() + "%s" + kRightSide(), kVertical() + "%s" + kVertical()) {}
BoxBotWire::BoxBotWire()
    : BoxFrame(kVertical() + "%s" + kVertical(), kLeftSide() + "%s" + kRightSide(),
               ulongToUtf8(glyph::UP_RIGHT) + "%s" + ulongToUtf8(glyph::UP_LEFT)) {}
BoxBotOraWire::BoxBotOraWire()
    : BoxFrame(kVertical() + "%s" + kVertical(), kLeftSide() + "%s" + kRightSide(),
               ulongToUtf8(glyph::UP_RIGHT) + "%s" + ulongToUtf8(glyph::UP_LEFT)) {}

// Opens a box: filled edge above, index on the wire's row, blanks below. The label is left to a
// later piece.
BoxMoreTopWire::BoxMoreTopWire(const std::string& label, const char* index_label, size_t index_width) {
    const PieceInsides p = make_insides(label, index_label, index_width, m_fill);
    fill_templates(p.fill, p.index_row, p.blanks, piece_len(label, index_width));
}

// Used when the number of wires is even: the label goes on the top row of the lower middle wire,
// which is the border between the two middle wires.
BoxMoreMidTWire::BoxMoreMidTWire(const std::string& label, const char* index_label, size_t index_width) {
    const PieceInsides p = make_insides(label, index_label, index_width, m_fill);
    fill_templates(p.label_top, p.index_row, p.blanks, piece_len(label, index_width));
}

// Used when the number of wires is odd: the label shares the middle wire's own row with the index.
BoxMoreMidWire::BoxMoreMidWire(const std::string& label, const char* index_label, size_t index_width) {
    const PieceInsides p = make_insides(label, index_label, index_width, m_fill);
    fill_templates(p.blanks, p.label_mid, p.blanks, piece_len(label, index_width));
}

BoxMoreMidBWire::BoxMoreMidBWire(const std::string& label, const char* index_label, size_t index_width) {
    const PieceInsides p = make_insides(label, index_label, index_width, m_fill);
    fill_templates(p.blanks, p.index_row, p.blanks, piece_len(label, index_width));
}

// Closes a two-wire box. No wire lies between the two, so the label goes on this piece's top row,
// at their border.
BoxMoreBotWire::BoxMoreBotWire(const std::string& label, const char* index_label, size_t index_width) {
    const PieceInsides p = make_insides(label, index_label, index_width, m_fill);
    fill_templates(p.label_top, p.index_row, p.fill, piece_len(label, index_width));
}

// Closes a box without writing the label; with three or more wires a middle piece carries it.
BoxMoreOraBotWire::BoxMoreOraBotWire(const std::string& label, const char* index_label, size_t index_width) {
    const PieceInsides p = make_insides(label, index_label, index_width, m_fill);
    fill_templates(p.blanks, p.index_row, p.fill, piece_len(label, index_width));
}
