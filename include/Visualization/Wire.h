#pragma once
// One horizontal strand of a text picture: the line of a qubit or of the
// classical bits. Three rows of UTF-8 text grow to the right as boxes are
// placed; the wire's length is counted in columns, not bytes.
#include <string>

#include "Visualization/DrawBox.h"

namespace Vantrel3 {

class Wire {
public:
    explicit Wire(const std::string& filler);
    virtual ~Wire() = default;

    // Starts a fresh wire: `width` blanks above and below, `name` on the
    // wire row; the length becomes `width`.
    virtual void setName(const std::string& name, unsigned long width);
    // Fills the wire up to `column` (nothing when it is already longer),
    // appends the box's rows and returns `column` + the box's width.
    virtual int append(const DrawBox& box, int column);
    virtual int getWireLength() const;
    // The wire's text: top row, wire row and, unless merged into the wire
    // below, bottom row, each ended by "\n". The wire is not changed, so the
    // same picture can be presented any number of times.
    virtual std::string draw() const;
    // Fills the wire up to `end` and records `end` as its length.
    virtual void updateWireLen(int end);
    virtual void setMergedFlag(bool flag);
    // The top row is handed out for the merge with the wire above.
    virtual std::string& getTopLine();
    virtual const std::string& getMidLine() const;
    virtual const std::string& getBotLine() const;

protected:
    // One empty column: blank, filler, blank.
    void fill_column();

    std::string m_filler;
    std::string m_top_line;
    std::string m_mid_line;
    std::string m_bot_line;
    int m_wire_len = 0;
    bool m_merged_flag = false;
};

} // namespace Vantrel3

// A qubit's wire, filled with "─".
class QuantumWire : public Vantrel3::Wire {
public:
    QuantumWire();
};

// The classical bits' wire, filled with "═".
class ClassWire : public Vantrel3::Wire {
public:
    ClassWire();
};
