#pragma once
// The process-wide default pass objects and the default pass list. The
// objects keep no per-call state (routing is decided by each call's coupling
// graph), so transpilations over the default list may run concurrently.
#include <functional>
#include <vector>

#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

class DefaultTranspilationPasses {
public:
    // Built at load in this order; destroyed at exit in reverse.
    // Unrolling of gates on three or more qubits, first in the list.
    static InitPass m_init_pass;
    static LayoutPass m_layout_pass;
    static RoutingPass m_routing_pass;
    // Not in the list: the entries translate with a pass object of their own.
    static BasicTranslationPass m_translation_pass;
    static OptimizationPass m_pre_optimization_pass;
    static OptimizationPass m_post_optimization_pass;
    static SchedulingPass m_scheduling_pass;

    DefaultTranspilationPasses() = default;
    virtual ~DefaultTranspilationPasses() = default;

    // Unrolling, pre-optimisation, layout, routing, post-optimisation.
    std::vector<std::reference_wrapper<TranspilationPass>> get_transpilation_passes();
};

} // namespace Vantrel3
