/*
 * Holds the default passes as static objects and hands out references to five of them in a fixed
 * order: init, pre-optimization, layout, routing, post-optimization.
 */
#include "Transpiler/DefaultPasses.h"

namespace Vantrel3 {

InitPass DefaultTranspilationPasses::m_init_pass("default", 1);
LayoutPass DefaultTranspilationPasses::m_layout_pass("default", 1);
RoutingPass DefaultTranspilationPasses::m_routing_pass("default", 1);
BasicTranslationPass DefaultTranspilationPasses::m_translation_pass("default", 1);
OptimizationPass DefaultTranspilationPasses::m_pre_optimization_pass("pre", 1);
OptimizationPass DefaultTranspilationPasses::m_post_optimization_pass("post", 1);
SchedulingPass DefaultTranspilationPasses::m_scheduling_pass("default", 1);

// The wrappers point at the static members, so callers share the same pass objects.
std::vector<std::reference_wrapper<TranspilationPass>> DefaultTranspilationPasses::get_transpilation_passes() {
    return {m_init_pass, m_pre_optimization_pass, m_layout_pass, m_routing_pass, m_post_optimization_pass};
}

} // namespace Vantrel3
