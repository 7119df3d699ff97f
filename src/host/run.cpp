/*
 * Drives start-up. run fills the toolkit builder with the process plug-in and the server set-up
 * hook, and builds the app context on a large-stack thread that reports failure through a flag. It
 * then hands builder and context to the run step. program_entry turns anything thrown out of run
 * into a stderr line and the fatal exit code.
 */
#include "host/run.hpp"

#include "context/build_app_context.hpp"
#include "host/named_thread.hpp"
#include "host/start_desktop_server.hpp"
#include "toolkit/fatal.hpp"
#include "toolkit/process/shell_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace arvelle {

namespace {

// Flushes every C output stream, then ends the process without running destructors or atexit
// handlers.
[[noreturn]] void exit_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void print_error_text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void run(const RunSteps& steps) {
    auto builder = toolkit::new_app_builder();
    toolkit::add_plugin(builder, toolkit::create_process_plugin());
    toolkit::set_setup_hook(builder, start_desktop_server);

    auto parts = embedded_asset_parts();
    std::optional<toolkit::AppContext> context;
    bool body_failed = false;
    // A std::exception from build_context is printed with the thread's full name and recorded in
    // body_failed, which is read only after the join.
    auto body = [&]() noexcept {
        try {
            context.emplace(steps.build_context(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map));
        } catch (const std::exception& error) {
            print_error_text("thread '" + std::string(context_thread_name) +
                             "' ended by a fatal error: " + error.what() + "\n");
            body_failed = true;
        }
    };
    if (auto started = run_on_named_thread(context_thread_name, steps.stack_size, body); !started.ok()) {
        toolkit::raise_fatal("unable to create thread with 8MiB stack: " + started.error().message);
    }
    if (body_failed) {
        print_error_text(context_failed_line);
        exit_process(toolkit::fatal_exit_code);
    }

    // Reaching here means the thread ended with context emplaced and body_failed still false.
    if (auto ran = steps.run_app(std::move(builder), std::move(*context)); !ran.ok()) {
        toolkit::raise_fatal(std::string(run_failed_message) + ": " + ran.error().message);
    }
}

int program_entry(const RunSteps& steps) {
    try {
        run(steps);
    } catch (const std::exception& error) {
        print_error_text(std::string(error.what()) + "\n");
        return toolkit::fatal_exit_code;
    }
    return 0;
}

} // namespace arvelle
