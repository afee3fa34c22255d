// The picture driver: construction, wires, the per-layer loop, the final
// text, the layer visitors and the drawing file.
#include "Visualization/DrawPicture.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <variant>

#include "Core/Utilities/ForkSafety.h"
#include "Core/Utilities/Tools.h"
#include "Visualization/DrawText/DrawOptions.h"

namespace Vantrel3 {

using namespace draw_text;

AbstractDraw::AbstractDraw(const QProg& prog, std::map<std::string, int> options, unsigned int line_width)
    : m_prog(prog), m_options(std::move(options)), m_line_width(line_width) {}

DrawPicture::DrawPicture(const QProg& prog, std::map<std::string, int> options, unsigned int line_width)
    : AbstractDraw(prog, std::move(options), line_width) {
    // The parameter has already been moved into the base, so the layering has to read m_options;
    // `options` may be empty by now.
    m_layer_info = m_prog.layers_of_operation(m_options);
}

DrawPicture::DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, unsigned int line_width)
    : AbstractDraw(QProg(), std::move(options), line_width) {
    m_prog << circuit;
    m_layer_info = circuit.layers_of_operation(m_options);
    again_layer();
}

void DrawPicture::set_param_show(bool show) { m_param_show = show; }

void DrawPicture::set_draw_encoding(std::string encoding) { m_encoding = std::move(encoding); }

// Creates the first segment of each wire, so it has to run before boxes are placed;
// current_segment throws for a qubit without one. The classical bits share a single wire under key
// 0, however many there are, which is why the second argument is not read.
void DrawPicture::init(std::vector<size_t>& qubits, std::vector<size_t>& /*cbits*/) {
    const std::string line = ulongToUtf8(glyph::HORIZONTAL);
    for (size_t q : qubits) {
        const int key = static_cast<int>(q);
        // A qubit can be listed twice, for instance when a control list is joined to the target
        // list; its first wire is kept.
        if (m_quantum_bit_wires.count(key) != 0) continue;
        const std::string name = pad_right("q_" + std::to_string(q) + ":", 6) + "|0>" + line;
        auto wire = std::make_shared<QuantumWire>();
        // The column count is passed apart from the text because a line glyph can take several
        // UTF-8 bytes while filling one column, and the top and bottom lines are padded by
        // columns.
        wire->setName(name, text_columns(name));
        m_quantum_bit_wires[key] = {wire};
    }
    const std::string name = pad_right(" c :", 6) + " / " + ulongToUtf8(glyph::DOUBLE_HORIZONTAL);
    auto wire = std::make_shared<ClassWire>();
    wire->setName(name, text_columns(name));
    m_class_bit_wires[0] = {wire};
}

void DrawPicture::draw_by_layer() {
    DrawByLayer drawer(*this);
    // Includes the layer being drawn: five layers give 5, 4, 3, 2, 1, so auto_wrap is called after
    // the first two only.
    size_t remaining = m_layer_info.size();
    for (auto& layer : m_layer_info) {
        for (auto& op : layer) {
            // The index is the position of the held alternative in the variant, so the node
            // constants must follow the order of its types; otherwise std::get in a handler throws
            // std::bad_variant_access.
            switch (op.index()) {
            case GATE_NODE: drawer.handle_gate_node(op); break;
            case CIRCUIT_NODE: drawer.handle_circuit_node(op); break;
            case KARUS_NODE: break; // Kraus operations are not drawn
            case MEASURE_NODE: drawer.handle_measure_node(op); break;
            case PROG_NODE: drawer.handle_prog_node(op); break;
            default: throw std::invalid_argument("Unknown QProgNodeType");
            }
        }
        updateTextPicLen();
        append_layer_line();
        // The last three layers never start a segment of their own.
        if (remaining > 3) auto_wrap();
        --remaining;
    }
    mergeLine();
}

// Goes segment by segment: segment 0 of the qubit wires in ascending order, then segment 0 of the
// classical wire, a blank line, then segment 1 and so on. With no qubit wires the text is a single
// newline.
std::string DrawPicture::present(const std::string& file_name) {
    std::string text = "\n";
    const size_t segments = m_quantum_bit_wires.empty() ? 0 : m_quantum_bit_wires.begin()->second.size();
    for (size_t i = 0; i < segments; ++i) {
        for (auto& [key, list] : m_quantum_bit_wires) {
            if (i < list.size()) text += list[i]->draw();
        }
        for (auto& [key, list] : m_class_bit_wires) {
            if (i < list.size()) text += list[i]->draw();
        }
        text += "\n";
    }
    if (!file_name.empty()) WriteQCircuitTextFile::get_instance(file_name).write(text);
    return text;
}

// Wires are drawn in ascending order, so `qubits` has to be ascending for its front to be the top
// end. For {1, 3, 4}, qubit 1 connects downwards, 4 upwards and 3 both ways. A qubit that is not
// listed also gets both, which suits a wire the line merely crosses.
void DrawPicture::set_connect_direction(const int& qubit, const std::vector<int>& qubits, DrawBox& box) {
    if (qubits.size() <= 1) return;
    if (qubit == qubits.front()) {
        box.set_bot_connected();
    } else if (qubit == qubits.back()) {
        box.set_top_connected();
    } else {
        box.set_bot_connected();
        box.set_top_connected();
    }
}

// Checks both conditions current_segment needs: at() throws for an unknown qubit, and back() on an
// empty list is undefined.
bool DrawPicture::has_wire(int qubit) const {
    auto it = m_quantum_bit_wires.find(qubit);
    return it != m_quantum_bit_wires.end() && !it->second.empty();
}

Wire& DrawPicture::current_segment(int qubit) { return *m_quantum_bit_wires.at(qubit).back(); }

// Both ends are included, since upper_bound stops just past `highest`. With wires 0, 2 and 5, the
// range 1 to 5 measures wires 2 and 5. A reversed range returns -1 early, because its iterators
// could be in the wrong order.
int DrawPicture::layer_column(int lowest, int highest) {
    if (lowest > highest) return -1;
    return getMaxQuWireLength(m_quantum_bit_wires.lower_bound(lowest), m_quantum_bit_wires.upper_bound(highest));
}

// ---- layer visitor

void DrawByLayer::handle_gate_node(QProgOperation& op) {
    const QGate& gate = std::get<QGate>(op);
    std::string name = gate.name();
    std::vector<size_t> targets = gate.m_target_qubits;
    std::vector<size_t> controls = gate.m_control_qubits;
    const GateType kind = gate.gate_type();
    const GateKindInfo* row = find_gate_info(kind);
    const DrawShape shape = row ? row->draw : DrawShape::None;
    if (m_picture.param_show()) m_picture.append_gate_param(name, op);

    // Tested before the target count, or a barrier on one or two qubits would be taken for an
    // ordinary gate.
    if (name == "BARRIER") {
        m_picture.append_barrier_gate(name, targets, controls);
    } else if (targets.size() == 1) {
        m_picture.append_single_gate(name, targets, controls);
    } else if (targets.size() == 2) {
        if (shape == DrawShape::Controlled) {
            // The last target carries the box and the one before it stays in `targets`: {0, 3}
            // gives a box on 3 and passes {0}.
            const int box_qubit = static_cast<int>(targets.back());
            targets.pop_back();
            m_picture.append_ctrl_gate(name, box_qubit, targets, controls);
        } else if (shape == DrawShape::Double || shape == DrawShape::Oracle) {
            m_picture.append_double_gate(name, targets);
        } else if (shape == DrawShape::Swap) {
            m_picture.append_swap_gate(name, targets, controls);
        }
        // Other two-target kinds (P00, P11, ...) are not drawn.
    } else if (shape == DrawShape::Oracle) {
        m_picture.append_oracle_gate(name, targets);
    }
    // Other gates on no or three and more targets are not drawn.
}

void DrawByLayer::handle_circuit_node(QProgOperation& op) {
    const QCircuit& circuit = std::get<QCircuit>(op);
    std::vector<size_t> qubits = circuit.qubits();
    std::vector<size_t> controls = circuit.control_qubits();
    // Sorting the copies puts the qubits in the order of the wires from top to bottom, {4, 1}
    // becoming {1, 4}.
    std::sort(qubits.begin(), qubits.end());
    std::sort(controls.begin(), controls.end());
    if (qubits.size() == 1) {
        m_picture.append_single_gate(circuit.name, qubits, controls);
    } else if (qubits.size() == 2) {
        m_picture.append_double_gate(circuit.name, qubits);
    } else {
        m_picture.append_oracle_gate(circuit.name, qubits);
    }
}

void DrawByLayer::handle_measure_node(QProgOperation& op) { m_picture.appendMeasure(std::get<QMeasure>(op)); }

void DrawByLayer::handle_prog_node(QProgOperation& op) { m_picture.append_qprog(std::get<QProg>(op)); }

// ---- used qubits

void GetUsedQubits::handle_gate_node(QProgOperation& op) {
    const QGate& gate = std::get<QGate>(op);
    for (size_t q : gate.qubits()) m_used_qubits.push_back(q);
    for (size_t q : gate.control_qubits()) m_used_qubits.push_back(q);
}

void GetUsedQubits::handle_circuit_node(QProgOperation& op) {
    const QCircuit& circuit = std::get<QCircuit>(op);
    for (size_t q : circuit.qubits()) m_used_qubits.push_back(q);
    for (size_t q : circuit.control_qubits()) m_used_qubits.push_back(q);
}

void GetUsedQubits::handle_measure_node(QProgOperation& op) {
    m_used_qubits.push_back(std::get<QMeasure>(op).get_qubit());
}

void GetUsedQubits::handle_prog_node(QProgOperation& op) {
    for (size_t q : std::get<QProg>(op).qubits()) m_used_qubits.push_back(q);
}

// ---- stream operators

std::ostream& operator<<(std::ostream& out, const QCircuit& circuit) {
    const bool param_show = draw_options::read("param_show") != 0;
    const auto line_width = static_cast<unsigned int>(draw_options::read("linewidth"));

    QCircuit flat;
    for (QGate& gate : circuit.gate_operations(false)) flat << std::move(gate);

    DrawPicture picture(flat, {{"all", 1}}, line_width);
    picture.set_param_show(param_show);
    std::vector<size_t> qubits = circuit.qubits();
    for (size_t q : circuit.control_qubits()) qubits.push_back(q);
    // An empty circuit still shows one wire, as present takes its segment count from the qubit
    // wires.
    if (qubits.empty()) qubits.push_back(0);
    picture.init(qubits, qubits);
    picture.draw_by_layer();
    out << picture.present("");
    return out;
}

std::ostream& operator<<(std::ostream& out, const QProg& prog) {
    const bool param_show = draw_options::read("param_show") != 0;
    const auto line_width = static_cast<unsigned int>(draw_options::read("linewidth"));

    const QProg flat = prog.flatten();
    DrawPicture picture(flat, {{"all", 1}}, line_width);
    picture.set_param_show(param_show);
    std::vector<size_t> qubits = prog.qubits();
    if (qubits.empty()) qubits.push_back(0);
    std::vector<size_t> cbits = prog.cbits();
    picture.init(qubits, cbits);
    picture.draw_by_layer();
    out << picture.present("");
    return out;
}

} // namespace Vantrel3

// ---- the drawing file

namespace {
// The file's stream, name and count: one file per process, so one lock.
Vantrel3::detail::ForkSafeMutex drawing_file_lock;
} // namespace

// The first name that opens is the file for the rest of the process. Names are compared as text,
// so another spelling of the same path throws. If opening fails the stream stays closed, and a
// later call may try again with any name.
WriteQCircuitTextFile& WriteQCircuitTextFile::get_instance(const std::string& file_name) {
    static WriteQCircuitTextFile instance;
    // Makes the check and the opening one step. open takes no lock of its own, since locking a
    // std::mutex twice on one thread is undefined.
    std::lock_guard<std::mutex> lock(drawing_file_lock);
    if (!instance.m_out.is_open()) {
        instance.open(file_name);
    } else if (file_name != instance.m_file_name) {
        VANTREL3_THROW("The drawing output file is already " << instance.m_file_name << ", refusing "
                                                             << file_name);
    }
    return instance;
}

void WriteQCircuitTextFile::open(const std::string& file_name) {
    // Binary: no newline translation. Opening for output empties the file.
    m_out.open(file_name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_out.is_open()) {
        m_out.clear();
        VANTREL3_THROW("Can NOT open the output file: " << file_name);
    }
    m_file_name = file_name;
    m_count = 0;
}

void WriteQCircuitTextFile::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(drawing_file_lock);
    if (!m_out.is_open()) VANTREL3_THROW("Can NOT open the output file: " << m_file_name);
    // The separator precedes each drawing but the first and carries the number of the one before:
    // at the third drawing m_count is 2 and the line names QCircuit_1. The last drawing therefore
    // has no end line.
    if (m_count != 0) {
        m_out << "\n\n\n"
              << "//-----------------------  QCircuit_" << (m_count - 1) << " END -----------------------"
              << "\n\n\n";
    }
    m_out << text << "\n";
    m_out.flush();
    // Checked after the flush, because buffered output may fail only then. A failed drawing is not
    // counted, and as the error state is not cleared here, later writes throw too.
    if (!m_out) VANTREL3_THROW("Can NOT write the output file: " << m_file_name);
    ++m_count;
}

uint32_t WriteQCircuitTextFile::count() const {
    std::lock_guard<std::mutex> lock(drawing_file_lock);
    return m_count;
}

WriteQCircuitTextFile::~WriteQCircuitTextFile() {
    if (m_out.is_open()) m_out.close();
}
