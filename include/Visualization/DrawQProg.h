#pragma once
// Printing a circuit or a program to a stream draws it as a text picture,
// wrapped at the "linewidth" print option, with gate parameters shown when
// "param_show" is set. The stream operators never write the drawing file.
#include <ostream>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Visualization/DrawPicture.h"

namespace Vantrel3 {

std::ostream& operator<<(std::ostream& out, const QCircuit& circuit);
std::ostream& operator<<(std::ostream& out, const QProg& prog);

} // namespace Vantrel3
