// Chip-instruction JSON: every gate is placed into a numbered time slot, per
// qubit in program order; a slot lasts as long as its longest gate, and each
// entry carries the start time of its slot.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"

namespace Vantrel3 {

namespace {

// Gates that start together. The pointers refer to gates owned elsewhere, and group is -1 until a
// pair with a table entry is placed in grouped mode.
struct Slot {
    int kind = 0;
    std::vector<const QGate*> gates;
    int group = -1;
};

[[noreturn]] void refuse_gate(const char* why) { throw std::runtime_error(std::string("to_instruction: ") + why); }

double finite_parameter(const QGate& g, size_t index) {
    const auto& params = g.m_parameters;
    if (params.size() <= index) refuse_gate("The prog contains a gate with too few parameters");
    if (!std::isfinite(params[index])) refuse_gate("The prog contains a gate parameter that is not finite");
    return params[index];
}

// Degrees in [0, 360] of an angle in radians.
double to_degrees(double radians) {
    // fmod keeps the sign of its first argument, so -90 stays -90 and needs the added turn to
    // become 270.
    double degrees = std::fmod(radians * 180.0 / 3.141592653589793, 360.0);
    if (degrees < 0) degrees += 360.0;
    return degrees;
}

int idle_duration(const QGate& g) {
    const double d = finite_parameter(g, 0);
    // The cast drops the fraction, so values just beyond the int limits still fit: 2147483647.5
    // becomes 2147483647. Converting anything further out would be undefined behaviour.
    if (d >= 2147483648.0 || d <= -2147483649.0) refuse_gate("The prog contains an IDLE duration out of range");
    return static_cast<int>(d);
}

} // namespace

std::string QProg::to_instruction(const ChipBackend& backend, int qubit_offset, bool grouped) {
    const std::vector<size_t> program_qubits = qubits();
    // A program without qubits holds no placeable gate: the table stays empty.
    const size_t table_size =
        program_qubits.empty() ? 0 : *std::max_element(program_qubits.begin(), program_qubits.end()) + 1;
    // First slot still free for each qubit, indexed by qubit number; qubits 0 and 4 alone
    // therefore need five entries.
    std::vector<size_t> next_slot(table_size, 0);
    std::map<size_t, Slot> slots;
    std::map<size_t, int> lengths;
    std::vector<std::pair<size_t, size_t>> measures;

    // Owns the gates that the slots point to, so it must stay alive and unmodified until the JSON
    // is written.
    const std::vector<QProgOperation> flat = flatten_operations();

    // Opens the slot on first use and stretches its length to the longest gate: durations 30 and
    // 40 give 40. The kind is taken from the opening gate only; grouped mode overwrites it
    // afterwards.
    auto place = [&](size_t s, const QGate& g, int kind, int duration) {
        auto it = slots.find(s);
        if (it == slots.end()) {
            it = slots.emplace(s, Slot{kind, {}, -1}).first;
            lengths[s] = 0;
        }
        it->second.gates.push_back(&g);
        lengths[s] = std::max(lengths[s], duration);
    };
    // Leaves kind untouched when the slot does not exist, so callers test the result before
    // reading it.
    auto slot_kind = [&](size_t s, int& kind) {
        auto it = slots.find(s);
        if (it == slots.end()) return false;
        kind = it->second.kind;
        return true;
    };

    for (const auto& op : flat) {
        if (const auto* m = std::get_if<QMeasure>(&op)) {
            // Measurements take no slot; they are collected here and written as one entry at the
            // end.
            measures.emplace_back(m->m_qubit, m->m_cbit.index);
            continue;
        }
        const auto* gate = std::get_if<QGate>(&op);
        if (!gate) {
            throw std::runtime_error(
                "prog_to_instruction: The input prog contains operations other than QGate and QMeasure");
        }
        const QGate& g = *gate;
        const int kind = g.gate_type();
        const std::vector<size_t> qs = g.qubits();
        switch (kind) {
        // Moves the listed qubits up to the furthest one, so 2 and 5 both become 5. No slot is
        // created and no time is added.
        case GateType::BARRIER: {
            size_t m = 0;
            for (size_t q : qs) m = std::max(m, next_slot.at(q));
            for (size_t q : qs) next_slot.at(q) = m;
            break;
        }
        case GateType::RPHI:
        case GateType::ECHO:
        case GateType::IDLE: {
            if (qs.empty()) refuse_gate("The prog contains a gate without qubits");
            int duration = 0;
            if (kind == GateType::RPHI) {
                // Called for its checks alone, so that the writing loop can read both parameters
                // directly.
                finite_parameter(g, 0);
                finite_parameter(g, 1);
                duration = backend.single_gate_time;
            } else if (kind == GateType::ECHO) {
                duration = backend.echo_time;
            } else {
                duration = idle_duration(g);
            }
            const size_t q = qs[0];
            size_t s = next_slot.at(q);
            if (grouped && kind == GateType::RPHI) {
                // No two RPHI gates share a slot.
                int k = 0;
                while (slot_kind(s, k) && k == GateType::RPHI) next_slot[q] = ++s;
                place(s, g, kind, duration);
                // An RPHI may join a slot opened by another kind. Marking the slot as RPHI makes
                // later RPHI, CZ and MS gates move past it.
                slots[s].kind = GateType::RPHI;
            } else {
                place(s, g, kind, duration);
            }
            next_slot[q] = s + 1;
            break;
        }
        case GateType::CZ:
        case GateType::MS: {
            if (qs.size() < 2) refuse_gate("The prog contains a two-qubit gate with fewer than two qubits");
            const int duration = backend.double_gate_time;
            if (!grouped) {
                const size_t a = qs[0], b = qs[1];
                // The gate needs both qubits at once, so it starts at the later of their free
                // slots.
                const size_t s = std::max(next_slot.at(a), next_slot.at(b));
                place(s, g, kind, duration);
                next_slot[a] = next_slot[b] = s + 1;
                break;
            }
            std::vector<size_t> sorted = qs;
            std::sort(sorted.begin(), sorted.end());
            const size_t a = sorted[0], b = sorted[1];
            // The table is looked up with the lower qubit first, whatever order the gate lists
            // them in.
            const auto group_it = backend.pair_table.find({a, b});
            const bool has_group = group_it != backend.pair_table.end();
            const int group = has_group ? group_it->second : -1;
            size_t s = std::max(next_slot.at(a), next_slot.at(b));
            int k = 0;
            // Skips slots marked RPHI, and slots of the same kind whose group differs: a pair of
            // group 1 moves past a CZ slot of group 0. A pair without an entry ignores groups.
            // slots[s] is read only once the slot is known to exist, as operator[] would otherwise
            // create it.
            while (slot_kind(s, k) && (k == GateType::RPHI || (k == kind && has_group && group != slots[s].group))) {
                ++s;
                next_slot[a] = next_slot[b] = s;
            }
            place(s, g, kind, duration);
            if (has_group) slots[s].group = group;
            slots[s].kind = kind;
            next_slot[a] = next_slot[b] = s + 1;
            break;
        }
        default:
            throw std::runtime_error("to_instruction: The prog contains QGate other than RPHI and CZ");
        }
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Widened to a signed type first, so a negative offset is added correctly.
    auto qubit_number = [qubit_offset](size_t q) { return static_cast<int64_t>(q) + qubit_offset; };
    int64_t time = 0;
    writer.StartArray();
    // The map runs in ascending slot order, which lets time build up as a running sum: slot
    // lengths 30 and 40 give starts 0 and 30 and an end time of 70.
    for (const auto& [index, slot] : slots) {
        for (const QGate* g : slot.gates) {
            const std::vector<size_t> qs = g->qubits();
            writer.StartObject();
            switch (g->gate_type()) {
            case GateType::RPHI:
                writer.Key("RPhi");
                writer.StartArray();
                writer.Int64(qubit_number(qs[0]));
                // The second parameter is written before the first.
                writer.Double(to_degrees(g->m_parameters[1]));
                writer.Double(to_degrees(g->m_parameters[0]));
                writer.Int64(time);
                writer.EndArray();
                break;
            case GateType::CZ:
            case GateType::MS:
                writer.Key(g->gate_type() == GateType::CZ ? "CZ" : "MS");
                writer.StartArray();
                writer.Int64(qubit_number(qs[0]));
                writer.Int64(qubit_number(qs[1]));
                writer.Int64(time);
                writer.EndArray();
                break;
            case GateType::ECHO:
                writer.Key("ECHO");
                writer.StartArray();
                writer.Int64(qubit_number(qs[0]));
                writer.Int64(time);
                writer.EndArray();
                break;
            // Placement has already refused every other kind, so only IDLE can arrive here.
            default: // IDLE
                writer.Key("IDLE");
                writer.StartArray();
                writer.Int64(qubit_number(qs[0]));
                writer.Int(idle_duration(*g));
                writer.Int64(time);
                writer.EndArray();
                break;
            }
            writer.EndObject();
        }
        time += lengths[index];
    }

    // The qubit measured into the highest classical bit comes first.
    std::stable_sort(measures.begin(), measures.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    // Written even when nothing is measured, with an empty qubit list. Its time is the end of the
    // last slot.
    writer.StartObject();
    writer.Key("Measure");
    writer.StartArray();
    writer.StartArray();
    for (const auto& [qubit, cbit] : measures) writer.Int64(qubit_number(qubit));
    writer.EndArray();
    writer.Int64(time);
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();

    // Keeps the summed slot lengths on the program; measurements add nothing to it.
    total_time = static_cast<size_t>(time);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace Vantrel3
