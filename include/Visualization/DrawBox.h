#pragma once
// Boxes of the text pictures: three rows of UTF-8 text and a width in
// columns. A wire appends a box's rows to its own. Every box-drawing
// character is kept as a packed glyph code (its UTF-8 bytes in the non-zero
// bytes of an unsigned 64-bit integer, most significant first) and turned into
// text by `ulongToUtf8`.
//
// Widths are counted in columns: one character (a one-byte blank, letter or
// digit, or a three-byte box-drawing glyph) is one column.
#include <cstddef>
#include <string>

namespace Vantrel3 {

// Packed glyph codes of the characters the pictures use.
namespace glyph {
constexpr unsigned long HORIZONTAL = 0xE29480;        // ─
constexpr unsigned long VERTICAL = 0xE29482;          // │
constexpr unsigned long DOWN_RIGHT = 0xE2948C;        // ┌
constexpr unsigned long DOWN_LEFT = 0xE29490;         // ┐
constexpr unsigned long UP_RIGHT = 0xE29494;          // └
constexpr unsigned long UP_LEFT = 0xE29498;           // ┘
constexpr unsigned long VERTICAL_RIGHT = 0xE2949C;    // ├
constexpr unsigned long VERTICAL_LEFT = 0xE294A4;     // ┤
constexpr unsigned long DOWN_HORIZONTAL = 0xE294AC;   // ┬
constexpr unsigned long UP_HORIZONTAL = 0xE294B4;     // ┴
constexpr unsigned long CROSS = 0xE294BC;             // ┼
constexpr unsigned long DOUBLE_HORIZONTAL = 0xE29590; // ═
constexpr unsigned long DOUBLE_VERTICAL = 0xE29591;   // ║
constexpr unsigned long DOUBLE_DOWN_SINGLE_HORIZONTAL = 0xE295A5;  // ╥
constexpr unsigned long DOUBLE_UP_HORIZONTAL = 0xE295A9;           // ╩
constexpr unsigned long DOUBLE_VERTICAL_SINGLE_HORIZONTAL = 0xE295AB; // ╫
constexpr unsigned long ASTERISK = 0x2A;              // *
} // namespace glyph

// The text of a packed glyph code: its non-zero bytes, most significant
// first (a zero byte is skipped wherever it stands; 0 gives "").
std::string ulongToUtf8(unsigned long code);

// Text helpers of the drawing, counting columns rather than bytes.
namespace draw_text {
// Number of columns of a UTF-8 text: one per character.
size_t text_columns(const std::string& text);
// `text` followed by blanks up to `columns` columns (never cut).
std::string pad_right(const std::string& text, size_t columns);
// Blanks followed by `text` up to `columns` columns (never cut).
std::string pad_left(const std::string& text, size_t columns);
// `text` repeated `count` times.
std::string repeat(const std::string& text, size_t count);
} // namespace draw_text

class DrawBox {
public:
    DrawBox(const std::string& top, const std::string& mid, const std::string& bot);
    virtual ~DrawBox() = default;

    virtual const std::string& getTopStr() const { return m_top_str; }
    virtual const std::string& getMidStr() const { return m_mid_str; }
    virtual const std::string& getBotStr() const { return m_bot_str; }
    // A vertical line of the same operation enters from above / leaves
    // downwards. The base draws nothing for either.
    virtual void set_top_connected() {}
    virtual void set_bot_connected() {}
    virtual int getLen() const = 0;

    // The picture code may rewrite the rows of a box after building it.
    std::string m_top_str;
    std::string m_mid_str;
    std::string m_bot_str;
};

} // namespace Vantrel3

// ---- fixed boxes

// The landing of a measurement on the classical wire: "╩" followed by the
// classical line, the bit number underneath. The box is as wide as the bit
// number needs (two columns at least, a one-digit number led by a blank), so
// long numbers widen the box instead of breaking the columns.
class MeasureTo : public Vantrel3::DrawBox {
public:
    explicit MeasureTo(size_t bit);
    int getLen() const override { return m_len; }
    int m_len = 2;
};

// The "M" box on the measured wire; the measurement line starts at its "╥".
class MeasureFrom : public Vantrel3::DrawBox {
public:
    MeasureFrom();
    int getLen() const override { return 4; }
};

// One column of double vertical line with `mid` on the wire row.
class MeasureLine : public Vantrel3::DrawBox {
public:
    explicit MeasureLine(const std::string& mid);
    int getLen() const override { return 1; }
};

// Upper end of a swap.
class SwapFrom : public Vantrel3::DrawBox {
public:
    SwapFrom();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 1; }
};

// Lower end of a swap.
class SwapTo : public Vantrel3::DrawBox {
public:
    SwapTo();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 1; }
};

// A control point.
class ControlQuBit : public Vantrel3::DrawBox {
public:
    ControlQuBit();
    void set_top_connected() override;
    void set_bot_connected() override;
    // Control points of gates and of circuits read alike.
    void set_to_circuit_control();
    int getLen() const override { return 2; }
};

// A vertical connection crossing a quantum wire.
class ControlLine : public Vantrel3::DrawBox {
public:
    ControlLine();
    int getLen() const override { return 1; }
};

// One column of a barrier.
class BarrierLine : public Vantrel3::DrawBox {
public:
    BarrierLine();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 1; }
};

// A barrier passing a wire it does not cover: one blank column.
class BarrierBridgeLine : public Vantrel3::DrawBox {
public:
    BarrierBridgeLine();
    int getLen() const override { return 1; }
};

// The blank gap column between layers.
class LayerLine : public Vantrel3::DrawBox {
public:
    LayerLine();
    int getLen() const override { return 1; }
};

// The ">" column that ends a segment cut at the line width.
class WrapLine : public Vantrel3::DrawBox {
public:
    WrapLine();
    int getLen() const override { return 1; }
};

// A time-sequence column; its user sets the rows and the width.
class TimeSequenceLine : public Vantrel3::DrawBox {
public:
    TimeSequenceLine();
    int getLen() const override { return m_len; }
    int m_len = 0;
};

// ---- boxes with a fill glyph

// A box whose rows its user supplies; the user sets the width.
class BoxOnWire : public Vantrel3::DrawBox {
public:
    BoxOnWire(const std::string& top, const std::string& mid, const std::string& bot, const std::string& fill);
    int getLen() const override { return m_len; }
    // Writes `glyph` over `row` from byte 3 * column (rows made of
    // three-byte glyphs); a position past the row's end throws
    // std::out_of_range.
    virtual void setStr(std::string& row, int column, const std::string& glyph);

    std::string m_fill;
    int m_len = 0;
};

// The box of a gate on one wire, with its label inside.
class BoxOnQuWire : public BoxOnWire {
public:
    explicit BoxOnQuWire(const std::string& label);
    void set_top_connected() override;
    void set_bot_connected() override;

    std::string m_top_joint;
    std::string m_bot_joint;
};

// ---- pieces of boxes spanning several wires
//
// A frame holds the templates of one piece ("%s" where the inside goes); the
// "More" class fills them. Every piece of one box is label + 6 columns wide,
// plus the columns by which the widest index label of the box exceeds one,
// so the pieces line up whatever the labels.

class BoxFrame : public Vantrel3::DrawBox {
public:
    BoxFrame(const std::string& top, const std::string& mid, const std::string& bot);
    int getLen() const override { return m_len; }
    virtual void setStr(std::string& row, int column, const std::string& glyph);

    std::string m_fill;
    int m_len = 0;

protected:
    // Replaces the "%s" of each template by the given insides and sets the width.
    void fill_templates(const std::string& top, const std::string& mid, const std::string& bot, int len);
};

class BoxTopWire : public BoxFrame {
public:
    BoxTopWire();
};
class BoxMidTopWire : public BoxFrame {
public:
    BoxMidTopWire();
};
class BoxMidWire : public BoxFrame {
public:
    BoxMidWire();
};
class BoxMidBotWire : public BoxFrame {
public:
    BoxMidBotWire();
};
class BoxBotWire : public BoxFrame {
public:
    BoxBotWire();
};
class BoxBotOraWire : public BoxFrame {
public:
    BoxBotOraWire();
};

// `index_width` is the column count of the widest index label of the box
// (at least 1); shorter index labels are padded with blanks.
class BoxMoreTopWire : public BoxTopWire {
public:
    BoxMoreTopWire(const std::string& label, const char* index_label, size_t index_width = 1);
};
class BoxMoreMidTWire : public BoxMidTopWire {
public:
    BoxMoreMidTWire(const std::string& label, const char* index_label, size_t index_width = 1);
};
class BoxMoreMidWire : public BoxMidWire {
public:
    BoxMoreMidWire(const std::string& label, const char* index_label, size_t index_width = 1);
};
class BoxMoreMidBWire : public BoxMidBotWire {
public:
    BoxMoreMidBWire(const std::string& label, const char* index_label, size_t index_width = 1);
};
class BoxMoreBotWire : public BoxBotWire {
public:
    BoxMoreBotWire(const std::string& label, const char* index_label, size_t index_width = 1);
};
class BoxMoreOraBotWire : public BoxBotOraWire {
public:
    BoxMoreOraBotWire(const std::string& label, const char* index_label, size_t index_width = 1);
};
