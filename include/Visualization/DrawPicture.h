#pragma once
// Text pictures of circuits and programs: one wire per qubit and one for the
// classical bits, operations drawn as boxes layer by layer from left to
// right, cut into segments at the line width. A picture is used once:
// constructed, initialised (`init`), drawn (`draw_by_layer`) and presented
// (`present`, which may be called again and gives the same text).
//
// Pictures can also be appended, one after another, to the drawing file of
// the process (`WriteQCircuitTextFile`).
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Visualization/DrawBox.h"
#include "Visualization/Wire.h"

namespace Vantrel3 {

class AbstractDraw {
public:
    AbstractDraw(const QProg& prog, std::map<std::string, int> options, unsigned int line_width);
    virtual ~AbstractDraw() = default;
    virtual void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) = 0;
    virtual void draw_by_layer() = 0;
    // The picture text; a non-empty file name also appends it to the drawing file.
    virtual std::string present(const std::string& file_name) = 0;

protected:
    QProg m_prog;
    std::map<std::string, int> m_options;
    // 0 turns wrapping off.
    uint32_t m_line_width;
};

class DrawPicture : public AbstractDraw {
public:
    using WireList = std::vector<std::shared_ptr<Wire>>;
    using WireMap = std::map<int, WireList>;

    DrawPicture(const QProg& prog, std::map<std::string, int> options, unsigned int line_width);
    // Circuit pictures re-form their layers so that boxes placed in one
    // column do not reach into each other.
    DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, unsigned int line_width);
    ~DrawPicture() override = default;

    void set_param_show(bool show);
    void set_draw_encoding(std::string encoding);

    // One wire per listed qubit (a repeated qubit keeps its first wire) and
    // the classical wire. The classical-bit list is not read: all bits share
    // one classical wire.
    void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) override;
    void draw_by_layer() override;
    std::string present(const std::string& file_name) override;

    // Marks on `box` where a vertical connection through `qubits` (listed
    // top to bottom) passes it.
    void set_connect_direction(const int& qubit, const std::vector<int>& qubits, DrawBox& box);

    // ---- layer lines, wrapping and merging
    int getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last);
    void updateTextPicLen();
    void append_layer_line();
    void append_wrap_line();
    void append_time_sequence_line();
    void auto_wrap();
    void mergeLine();
    // Joins the bottom row of a wire (`upper`) with the top row of the wire
    // below (`lower`), column by column; the result replaces `lower`.
    void merge(const std::string& upper, std::string& lower);
    void again_layer();
    bool has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& spans);
    bool is_qubit_in_vec(int qubit, const std::vector<size_t>& list);
    std::vector<size_t> get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b);

    // ---- gates
    void append_gate_param(std::string& label, QProgOperation& gate);
    void append_single_gate(std::string label, std::vector<size_t>& targets, std::vector<size_t>& controls);
    void append_ctrl_gate(std::string label, int target, std::vector<size_t>& other, std::vector<size_t>& controls);
    void append_swap_gate(std::string label, std::vector<size_t>& targets, std::vector<size_t>& controls);
    void append_barrier_gate(std::string label, std::vector<size_t>& targets, std::vector<size_t>& controls);
    void append_ctrl_line(int from, int to, int column);
    void append_barrier_line(int from, int to, int column);

    // ---- spanning boxes and measurements
    void append_double_gate(std::string label, std::vector<size_t>& targets);
    void append_oracle_gate(std::string label, std::vector<size_t>& targets);
    void appendMeasure(QMeasure& measure);

    // ---- condition programs
    void append_qprog(const QProg& prog);
    void append_qif_qprog(const QProg& prog);
    void append_qelseif_qprog(const QProg& prog);
    void append_qelse_qprog(const QProg& prog);
    void append_qendif_qprog(const QProg& prog);
    void append_condition_qprog_start(const QProg& prog, std::string label);
    void append_condition_qprog_end(const QProg& prog, std::string label);

    // Read access for callers that inspect a picture.
    const WireMap& quantum_wires() const { return m_quantum_bit_wires; }
    const WireMap& class_wires() const { return m_class_bit_wires; }
    const std::vector<std::vector<QProgOperation>>& layers() const { return m_layer_info; }
    bool param_show() const { return m_param_show; }
    const std::string& draw_encoding() const { return m_encoding; }

private:
    bool has_wire(int qubit) const;
    Wire& current_segment(int qubit);
    // The layer column of a run of qubits: the longest wire from the lowest
    // to the highest of them (-1 when none of them has a wire).
    int layer_column(int lowest, int highest);
    void draw_spanning_box(const std::string& label, std::vector<size_t>& targets, bool oracle);
    std::string condition_text(const QProg& prog, const std::string& label);

    WireMap m_quantum_bit_wires;
    WireMap m_class_bit_wires;
    std::vector<std::vector<QProgOperation>> m_layer_info;
    bool m_param_show = false;
    // Not read: pictures are always UTF-8.
    std::string m_encoding = "utf-8";
    int m_time_sequence = 0;
};

// Draws each operation of a layer into the picture it was made for.
class DrawByLayer : public AbstractHandleNodes<QProgOperation&> {
public:
    explicit DrawByLayer(DrawPicture& picture) : m_picture(picture) {}
    virtual ~DrawByLayer() = default;
    void handle_measure_node(QProgOperation& op) override;
    void handle_gate_node(QProgOperation& op) override;
    void handle_circuit_node(QProgOperation& op) override;
    void handle_prog_node(QProgOperation& op) override;

private:
    DrawPicture& m_picture;
};

// Collects the qubits the handled operations use, duplicates kept.
class GetUsedQubits : public AbstractHandleNodes<QProgOperation&> {
public:
    explicit GetUsedQubits(std::vector<size_t>& used_qubits) : m_used_qubits(used_qubits) {}
    virtual ~GetUsedQubits() = default;
    void handle_measure_node(QProgOperation& op) override;
    void handle_gate_node(QProgOperation& op) override;
    void handle_circuit_node(QProgOperation& op) override;
    void handle_prog_node(QProgOperation& op) override;

private:
    std::vector<size_t>& m_used_qubits;
};

} // namespace Vantrel3

// The drawing file of the process: opened (created, or emptied) by the first
// `get_instance` and kept until exit; every picture written to it follows the
// previous one after a separator line. The file is one per process: asking
// for another file name than the one opened is refused with
// std::runtime_error, and a file that cannot be opened throws as well (a
// later call may try again). Safe to use from several threads.
class WriteQCircuitTextFile {
public:
    static WriteQCircuitTextFile& get_instance(const std::string& file_name);
    // Appends one picture (after the separator when it is not the first).
    void write(const std::string& text);
    // Pictures written so far.
    uint32_t count() const;
    const std::string& file_name() const { return m_file_name; }

    WriteQCircuitTextFile(const WriteQCircuitTextFile&) = delete;
    WriteQCircuitTextFile& operator=(const WriteQCircuitTextFile&) = delete;
    ~WriteQCircuitTextFile();

private:
    WriteQCircuitTextFile() = default;
    void open(const std::string& file_name);

    std::ofstream m_out;
    uint32_t m_count = 0;
    std::string m_file_name;
};
