#pragma once

#include "context/asset_store.hpp"
#include "toolkit/app.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

namespace arvelle {

inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;
// Linux keeps 15 bytes of a thread's name; the whole name stays ours, for the thread's fatal report.
inline constexpr std::string_view context_thread_name = "generated-context-creator-thread";
inline constexpr std::string_view context_failed_line = "the generated context failed during its creation\n";
inline constexpr std::string_view run_failed_message = "error while running the application";

// The steps of the run sequence that tests replace; the defaults are the real ones.
struct RunSteps {
    std::function<toolkit::AppContext(AssetTable, CspHashList, CspHashMap)> build_context;
    std::size_t stack_size = context_thread_stack_size;
    std::function<toolkit::Result<void>(toolkit::AppBuilder, toolkit::AppContext)> run_app;
};

RunSteps default_run_steps();

// The start-up sequence: builder, context on its own thread, then the toolkit's run, which does not return in
// normal operation. Fatal conditions raise toolkit::FatalError or end the process with exit code 101.
void run(const RunSteps& steps = default_run_steps());

// The program's entry: run, with every fatal error turned into a message on stderr and exit code 101.
int program_entry(const RunSteps& steps = default_run_steps());

} // namespace arvelle
