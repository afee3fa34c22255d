// Work across all wires of a picture: evening up after a layer, the gap and
// wrap columns, cutting into segments, merging facing rows of neighbouring
// wires, and re-forming the layers of circuit pictures.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "Visualization/DrawPicture.h"

namespace Vantrel3 {

using namespace draw_text;

int DrawPicture::getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last) {
    int longest = -1;
    for (auto it = first; it != last; ++it) {
        if (it->second.empty()) continue;
        longest = std::max(longest, it->second.back()->getWireLength());
    }
    return longest;
}

void DrawPicture::updateTextPicLen() {
    const int length = std::max(getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end()),
                                getMaxQuWireLength(m_class_bit_wires.begin(), m_class_bit_wires.end()));
    for (auto& [key, list] : m_quantum_bit_wires) {
        if (!list.empty()) list.back()->updateWireLen(length);
    }
    for (auto& [key, list] : m_class_bit_wires) {
        if (!list.empty()) list.back()->updateWireLen(length);
    }
}

void DrawPicture::append_layer_line() {
    const int length = getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end());
    const LayerLine gap;
    for (auto& [key, list] : m_quantum_bit_wires) {
        if (!list.empty()) list.back()->append(gap, length);
    }
}

void DrawPicture::append_wrap_line() {
    const int length = getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end());
    const WrapLine wrap;
    for (auto& [key, list] : m_quantum_bit_wires) {
        if (!list.empty()) list.back()->append(wrap, length);
    }
}

void DrawPicture::append_time_sequence_line() {
    const int length = getMaxQuWireLength(m_quantum_bit_wires.begin(), m_quantum_bit_wires.end());
    const std::string time = std::to_string(m_time_sequence);
    const size_t k = time.size();
    bool first = true;
    for (auto& [key, list] : m_quantum_bit_wires) {
        if (list.empty()) continue;
        TimeSequenceLine column;
        if (first) {
            column.m_top_str = time;
            column.m_mid_str.append(repeat(ulongToUtf8(glyph::HORIZONTAL), k - 1));
            column.m_bot_str.append(k - 1, ' ');
            column.m_len = static_cast<int>(k);
            first = false;
        } else {
            column.m_len = 1;
        }
        list.back()->append(column, length);
    }
}

void DrawPicture::auto_wrap() {
    if (m_line_width == 0 || m_quantum_bit_wires.empty()) return;
    const WireList& lowest = m_quantum_bit_wires.begin()->second;
    if (lowest.empty()) return;
    const int width = lowest.back()->getWireLength();
    if (width < 0 || m_line_width >= static_cast<uint32_t>(width)) return;

    append_wrap_line();
    // A new segment repeats the first 9 bytes of the wire's label ("q_0:  |0").
    auto continue_wire = [](WireList& list, std::shared_ptr<Wire> next) {
        const std::string name = list.front()->getMidLine().substr(0, 9);
        next->setName(name, text_columns(name));
        list.push_back(std::move(next));
    };
    for (auto& [key, list] : m_quantum_bit_wires) {
        if (!list.empty()) continue_wire(list, std::make_shared<QuantumWire>());
    }
    for (auto& [key, list] : m_class_bit_wires) {
        if (!list.empty()) continue_wire(list, std::make_shared<ClassWire>());
    }
}

void DrawPicture::mergeLine() {
    if (m_quantum_bit_wires.empty()) return;
    const size_t segments = m_quantum_bit_wires.begin()->second.size();
    for (size_t i = 0; i < segments; ++i) {
        Wire* prev = m_quantum_bit_wires.begin()->second.at(i).get();
        auto join = [&](WireList& list) {
            Wire* cur = list.at(i).get();
            merge(prev->getBotLine(), cur->getTopLine());
            prev->setMergedFlag(true);
            prev = cur;
        };
        for (auto it = std::next(m_quantum_bit_wires.begin()); it != m_quantum_bit_wires.end(); ++it) join(it->second);
        for (auto& [key, list] : m_class_bit_wires) join(list);
    }
}

// ---- merging facing rows

namespace {

// The arms of a box-drawing character: up, down, left, right, each 0 (none),
// 1 (light) or 2 (double).
using Arms = std::array<uint8_t, 4>;
enum { UP = 0, DOWN = 1, LEFT = 2, RIGHT = 3 };

struct GlyphArms {
    unsigned long code;
    Arms arms;
};

// Light and double lines and their mixed forms.
constexpr GlyphArms kGlyphArms[] = {
    {0xE29480, {0, 0, 1, 1}}, // ─
    {0xE29482, {1, 1, 0, 0}}, // │
    {0xE2948C, {0, 1, 0, 1}}, // ┌
    {0xE29490, {0, 1, 1, 0}}, // ┐
    {0xE29494, {1, 0, 0, 1}}, // └
    {0xE29498, {1, 0, 1, 0}}, // ┘
    {0xE2949C, {1, 1, 0, 1}}, // ├
    {0xE294A4, {1, 1, 1, 0}}, // ┤
    {0xE294AC, {0, 1, 1, 1}}, // ┬
    {0xE294B4, {1, 0, 1, 1}}, // ┴
    {0xE294BC, {1, 1, 1, 1}}, // ┼
    {0xE29590, {0, 0, 2, 2}}, // ═
    {0xE29591, {2, 2, 0, 0}}, // ║
    {0xE29592, {0, 1, 0, 2}}, // ╒
    {0xE29593, {0, 2, 0, 1}}, // ╓
    {0xE29594, {0, 2, 0, 2}}, // ╔
    {0xE29595, {0, 1, 2, 0}}, // ╕
    {0xE29596, {0, 2, 1, 0}}, // ╖
    {0xE29597, {0, 2, 2, 0}}, // ╗
    {0xE29598, {1, 0, 0, 2}}, // ╘
    {0xE29599, {2, 0, 0, 1}}, // ╙
    {0xE2959A, {2, 0, 0, 2}}, // ╚
    {0xE2959B, {1, 0, 2, 0}}, // ╛
    {0xE2959C, {2, 0, 1, 0}}, // ╜
    {0xE2959D, {2, 0, 2, 0}}, // ╝
    {0xE2959E, {1, 1, 0, 2}}, // ╞
    {0xE2959F, {2, 2, 0, 1}}, // ╟
    {0xE295A0, {2, 2, 0, 2}}, // ╠
    {0xE295A1, {1, 1, 2, 0}}, // ╡
    {0xE295A2, {2, 2, 1, 0}}, // ╢
    {0xE295A3, {2, 2, 2, 0}}, // ╣
    {0xE295A4, {0, 1, 2, 2}}, // ╤
    {0xE295A5, {0, 2, 1, 1}}, // ╥
    {0xE295A6, {0, 2, 2, 2}}, // ╦
    {0xE295A7, {1, 0, 2, 2}}, // ╧
    {0xE295A8, {2, 0, 1, 1}}, // ╨
    {0xE295A9, {2, 0, 2, 2}}, // ╩
    {0xE295AA, {1, 1, 2, 2}}, // ╪
    {0xE295AB, {2, 2, 1, 1}}, // ╫
    {0xE295AC, {2, 2, 2, 2}}, // ╬
    {0xE295B4, {0, 0, 1, 0}}, // ╴
    {0xE295B5, {1, 0, 0, 0}}, // ╵
    {0xE295B6, {0, 0, 0, 1}}, // ╶
    {0xE295B7, {0, 1, 0, 0}}, // ╷
};

unsigned long packed_code(const std::string& ch) {
    unsigned long code = 0;
    for (unsigned char byte : ch) code = (code << 8) | byte;
    return code;
}

// The characters U+2500 to U+25C6 count as drawing glyphs.
bool is_drawing_glyph(const std::string& ch) {
    if (ch.size() != 3) return false;
    const unsigned long code = packed_code(ch);
    return code >= 0xE29480 && code <= 0xE29480 + 774;
}

std::optional<Arms> arms_of(const std::string& ch) {
    if (ch.size() != 3) return std::nullopt;
    const unsigned long code = packed_code(ch);
    for (const auto& entry : kGlyphArms) {
        if (entry.code == code) return entry.arms;
    }
    return std::nullopt;
}

// The character with the given arms. Unicode has no character whose up and
// down (or left and right) arms differ in weight, so each axis takes the
// heavier of its arms; a single arm draws the whole line of its axis.
std::string glyph_of(Arms arms) {
    const uint8_t vertical = std::max(arms[UP], arms[DOWN]);
    const uint8_t horizontal = std::max(arms[LEFT], arms[RIGHT]);
    if (arms[UP]) arms[UP] = vertical;
    if (arms[DOWN]) arms[DOWN] = vertical;
    if (arms[LEFT]) arms[LEFT] = horizontal;
    if (arms[RIGHT]) arms[RIGHT] = horizontal;
    const int count = (arms[UP] != 0) + (arms[DOWN] != 0) + (arms[LEFT] != 0) + (arms[RIGHT] != 0);
    if (count == 0) return " ";
    if (count == 1) {
        arms = vertical ? Arms{vertical, vertical, 0, 0} : Arms{0, 0, horizontal, horizontal};
    }
    for (const auto& entry : kGlyphArms) {
        if (entry.arms == arms) return Vantrel3::ulongToUtf8(entry.code);
    }
    return " ";
}

// Joins a glyph of a wire's bottom row with the glyph below it in the next
// wire's top row: the merged character keeps what leaves upwards from the
// upper one, what leaves downwards from the lower one, and the horizontal
// arms of both. "└─┘" over "┌─┐" becomes "├─┤".
std::optional<std::string> join_glyphs(const std::string& upper, const std::string& lower) {
    const auto a = arms_of(upper);
    const auto d = arms_of(lower);
    if (!a || !d) return std::nullopt;
    Arms joined{(*a)[UP], (*d)[DOWN], std::max((*a)[LEFT], (*d)[LEFT]), std::max((*a)[RIGHT], (*d)[RIGHT])};
    return glyph_of(joined);
}

// One character of `row` from byte `at`: a UTF-8 sequence, or one byte when
// the byte does not start a well-formed sequence.
std::string next_char(const std::string& row, size_t at) {
    const auto lead = static_cast<unsigned char>(row[at]);
    size_t len = 1;
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    if (at + len > row.size()) return row.substr(at, 1);
    for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(row[at + k]) & 0xC0) != 0x80) return row.substr(at, 1);
    }
    return row.substr(at, len);
}

// The character shown where `upper` (bottom row of a wire) faces `lower`
// (top row of the wire below). A blank means nothing is drawn; "!" is a
// barrier's mark and gives way to what faces it; ":" marks the time-sequence
// column and ">" the wrap column.
std::string merge_column(const std::string& upper, const std::string& lower) {
    if (upper == " ") return (lower == " " || lower == "!") ? " " : lower;
    if (upper == ":" && (lower == ":" || lower == " ")) return ":";
    if (upper == "!" && (lower == "!" || lower == " ")) return lower;
    if (upper == ">" && (lower == ">" || lower == " ")) return ">";
    if (lower == " ") return upper;
    if (upper == lower) return upper;
    if (auto joined = join_glyphs(upper, lower)) return *joined;
    // Characters that are not lines.
    if (upper == "!") return lower;
    if (lower == "!") return upper;
    if (upper == ">" || upper == ":") return upper;
    if (lower == ">" || lower == ":") return lower;
    // Text (labels, digits) over a line, or the other way round: the text stays.
    if (!is_drawing_glyph(lower)) return lower;
    if (!is_drawing_glyph(upper)) return upper;
    return upper;
}

} // namespace

void DrawPicture::merge(const std::string& upper, std::string& lower) {
    if (upper.empty()) return;
    std::string result;
    result.reserve(std::max(upper.size(), lower.size()));
    size_t i = 0;
    size_t j = 0;
    while (i < upper.size()) {
        if (j >= lower.size()) {
            result.append(upper, i, std::string::npos);
            i = upper.size();
            break;
        }
        const std::string u = next_char(upper, i);
        const std::string l = next_char(lower, j);
        result += merge_column(u, l);
        i += u.size();
        j += l.size();
    }
    if (j < lower.size()) result.append(lower, j, std::string::npos);
    lower = std::move(result);
}

// ---- re-layering of circuit pictures

void DrawPicture::again_layer() {
    std::vector<std::vector<QProgOperation>> old_layers = std::move(m_layer_info);
    m_layer_info.clear();
    for (auto& layer : old_layers) {
        std::vector<std::vector<size_t>> lists(layer.size());
        for (size_t k = 0; k < layer.size(); ++k) {
            if (const auto* gate = std::get_if<QGate>(&layer[k])) {
                lists[k] = gate->qubits();
                for (size_t q : gate->control_qubits()) lists[k].push_back(q);
            } else if (const auto* circuit = std::get_if<QCircuit>(&layer[k])) {
                lists[k] = circuit->qubits();
                for (size_t q : circuit->control_qubits()) lists[k].push_back(q);
            }
        }
        while (true) {
            std::vector<std::vector<size_t>> spans;
            std::vector<size_t> placed;
            for (size_t k = 0; k < layer.size(); ++k) {
                if (lists[k].empty() || has_overlap(lists[k], spans)) continue;
                placed.push_back(k);
                const auto [lo, hi] = std::minmax_element(lists[k].begin(), lists[k].end());
                spans.push_back({*lo, *hi});
            }
            if (placed.empty()) break;
            std::vector<QProgOperation> new_layer;
            new_layer.reserve(placed.size());
            for (size_t k : placed) {
                lists[k].clear();
                new_layer.push_back(std::move(layer[k]));
            }
            m_layer_info.push_back(std::move(new_layer));
        }
    }
}

bool DrawPicture::has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& spans) {
    for (size_t q : qubits) {
        for (const auto& span : spans) {
            if (span.size() >= 2 && span[0] <= q && q <= span[1]) return true;
        }
    }
    return false;
}

bool DrawPicture::is_qubit_in_vec(int qubit, const std::vector<size_t>& list) {
    const auto wide = static_cast<size_t>(static_cast<int64_t>(qubit));
    return std::find(list.begin(), list.end(), wide) != list.end();
}

std::vector<size_t> DrawPicture::get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<size_t> difference;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(difference));
    return difference;
}

} // namespace Vantrel3
