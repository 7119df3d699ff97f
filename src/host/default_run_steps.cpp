#include "context/build_app_context.hpp"
#include "host/run.hpp"

namespace arvelle {

// Apart from run.cpp so that the run sequence links without the window layer, which only the program needs.
RunSteps default_run_steps() {
    return RunSteps{
        .build_context = build_app_context,
        .stack_size = context_thread_stack_size,
        .run_app = toolkit::run_app,
    };
}

} // namespace arvelle
