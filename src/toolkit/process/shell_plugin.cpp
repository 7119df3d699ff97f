/*
 * Turns a page's request into a sidecar command and runs it through the process facility.
 * command_for_page checks the request field by field, and the program name must pass
 * page_sidecar_name against the bundle's external-program list. The command is then either
 * executed, with its output sent back once the child ends, or spawned, with only its pid answered.
 * The facility exists only after initialize, so a command before that gets an error. Each child
 * that spawns for a page is tracked, so on_exit can end those still running.
 */
#include "toolkit/process/shell_plugin.hpp"

#include "toolkit/fatal.hpp"
#include "toolkit/process/facility.hpp"
#include "toolkit/process/lossy_text.hpp"

#include <algorithm>
#include <filesystem>

namespace toolkit {

namespace {

constexpr std::string_view exe_suffix = ".exe";

// What a page asks to run: {"program": name, "args": [text...], "cwd": path, "env": {name: value}}, the last
// three optional.
Result<Command> command_for_page(const ProcessFacility& facility, const AppSettings& settings,
                                 const nlohmann::json& request) {
    // The program is checked first; a request that is not an object, or has no string "program",
    // is refused before any name lookup.
    if (!request.is_object() || !request.contains("program") || !request["program"].is_string()) {
        return Error{"invalid args: \"program\" must be a string"};
    }
    // get_ref hands out the stored string without a copy; it requires the value to be a string,
    // which the check above ensures.
    auto sidecar = page_sidecar_name(request["program"].get_ref<const std::string&>(),
                                     settings.bundle.external_binaries);
    if (!sidecar) {
        return sidecar.error();
    }
    // The command exists before the optional fields are checked, but a bad field below still
    // returns an error and nothing is spawned.
    auto command = facility.new_sidecar_command(sidecar.value());
    if (!command) {
        return command.error();
    }
    if (auto args = request.find("args"); args != request.end()) {
        // Every element is checked before any is added, so ["-v", 3] refuses the whole request.
        if (!args->is_array() ||
            !std::all_of(args->begin(), args->end(), [](const auto& arg) { return arg.is_string(); })) {
            return Error{"invalid args: \"args\" must be a list of strings"};
        }
        for (const auto& arg : *args) {
            command.value().add_arg(arg.get<std::string>());
        }
    }
    if (auto cwd = request.find("cwd"); cwd != request.end()) {
        if (!cwd->is_string()) {
            return Error{"invalid args: \"cwd\" must be a string"};
        }
        command.value().set_dir(cwd->get<std::string>());
    }
    if (auto env = request.find("env"); env != request.end()) {
        if (!env->is_object()) {
            return Error{"invalid args: \"env\" must be an object of strings"};
        }
        // Values are checked while being set, so an error midway returns with some set; the
        // command is dropped with the error.
        for (const auto& [name, value] : env->items()) {
            if (!value.is_string()) {
                return Error{"invalid args: \"env\" must be an object of strings"};
            }
            command.value().set_env(name, value.get<std::string>());
        }
    }
    return command;
}

// An absent code or signal becomes JSON null rather than being left out of the answer.
nlohmann::json optional_number(const std::optional<int>& number) {
    return number ? nlohmann::json(*number) : nlohmann::json(nullptr);
}

// Answers, once the sidecar has ended, with its exit status and its output as text. The wait happens on the
// facility's thread: a long-running program must not freeze the window.
void execute(ProcessFacility& facility, Command command, CommandReply& reply) {
    // The reply moves into shared ownership so the callback, run later on the facility's thread,
    // keeps it alive after this call returns.
    auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
    auto child = facility.spawn_collecting(std::move(command), [shared_reply](Result<ProcessOutput> output) {
        if (!output) {
            shared_reply->send(output.error());
            return;
        }
        const ProcessOutput& ended = output.value();
        // The child may write any bytes, so both streams pass through lossy_utf8 to give the JSON
        // valid text.
        shared_reply->send(nlohmann::json{{"code", optional_number(ended.end.code)},
                                          {"signal", optional_number(ended.end.signal)},
                                          {"stdout", lossy_utf8(ended.standard_output)},
                                          {"stderr", lossy_utf8(ended.standard_error)}});
    });
    // A failed spawn never calls the callback, so the reply is sent here, once.
    if (!child) {
        shared_reply->send(child.error());
        return;
    }
    // Closed at once so a child reading its standard input sees its end instead of waiting forever
    // and never ending, which would hold back the reply.
    child.value().close_stdin();
    // A page's child like any other: ended at the app's exit if it still runs.
    facility.track_page_child(std::move(child).value());
}

class ShellPlugin final : public Plugin {
  public:
    explicit ShellPlugin(ProcessFacility::ExeLookup exe) : m_exe(std::move(exe)) {}

    std::string_view name() const override { return "shell"; }

    void initialize(App& app) override {
        // Copies of ProcessFacility share one core, so this copy and the one in managed state name
        // the same children.
        m_facility = expect_value(ProcessFacility::create(m_exe));
        manage_value(app, *m_facility);
    }

    bool handle_command(App& app, std::string_view command, const nlohmann::json& args,
                        CommandReply& reply) override {
        // Only these two commands are handled; for any other, nothing is sent and false is
        // returned.
        if (command != "execute" && command != "spawn") {
            return false;
        }
        if (!m_facility) {
            reply.send(Error{"the shell plug-in is not initialized"});
            return true;
        }
        auto sidecar = command_for_page(*m_facility, app.context().settings, args);
        if (!sidecar) {
            reply.send(sidecar.error());
            return true;
        }
        if (command == "execute") {
            execute(*m_facility, std::move(sidecar).value(), reply);
            return true;
        }
        // Goes straight to spawn_command: no output is collected, and the answer is only the pid.
        auto spawned = spawn_command(std::move(sidecar).value());
        if (!spawned) {
            reply.send(spawned.error());
            return true;
        }
        // Read before the child is moved into tracking below.
        pid_t pid = spawned.value().child.pid();
        // A page has no stream to take the events, so they are dropped as they come.
        spawned.value().events.close();
        m_facility->track_page_child(std::move(spawned.value().child));
        reply.send(nlohmann::json{{"pid", pid}});
        return true;
    }

    void on_exit(App& app) override {
        (void)app;
        if (m_facility) {
            m_facility->end_page_children();
        }
    }

  private:
    ProcessFacility::ExeLookup m_exe;
    std::optional<ProcessFacility> m_facility;
};

} // namespace

// Only the requested side is stripped: "tool.exe" matches an entry "tool", but "tool" does not
// match an entry "tool.exe".
Result<std::string> page_sidecar_name(std::string_view requested,
                                      const std::vector<std::string>& external_binaries) {
    std::string_view stripped = requested;
    if (stripped.ends_with(exe_suffix)) {
        stripped.remove_suffix(exe_suffix.size());
    }
    bool listed =
        std::any_of(external_binaries.begin(), external_binaries.end(),
                    [&](const std::string& entry) { return entry == requested || entry == stripped; });
    if (!listed) {
        return Error{"sidecar is not configured in the external-program list (bundle.external_binaries): " +
                     std::string(requested)};
    }
    // filename() drops any directories, so "bin/tool", if listed, gives "tool", looked up in the
    // executable's directory.
    return std::filesystem::path(std::string(stripped)).filename().string();
}

std::unique_ptr<Plugin> create_process_plugin() {
    // An empty lookup lets create use its default, /proc/self/exe.
    return create_process_plugin({});
}

std::unique_ptr<Plugin> create_process_plugin(ProcessFacility::ExeLookup exe) {
    return std::make_unique<ShellPlugin>(std::move(exe));
}

} // namespace toolkit
