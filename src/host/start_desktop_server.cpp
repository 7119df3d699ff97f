#include "host/start_desktop_server.hpp"

#include "host/path_text.hpp"
#include "host/startup_log.hpp"
#include "toolkit/fatal.hpp"
#include "toolkit/process/system.hpp"

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace arvelle {

namespace {

bool directory_exists(const std::filesystem::path& path) {
    auto metadata = toolkit::sys::stat_path(path);
    return metadata && S_ISDIR(metadata.value().st_mode);
}

// The directory and every missing ancestor. An existing directory is success; any other failure is the error
// of the mkdir that failed, with the system's message ("File exists" when a file stands in the way).
toolkit::Result<void> create_dir_recursive(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return {};
    }
    auto made = toolkit::sys::make_directory(dir);
    if (made || directory_exists(dir)) {
        return {};
    }
    // Only a missing parent is worth creating; anything else fails as this mkdir did.
    auto parent_dir = dir.parent_path();
    if (parent_dir.empty() || parent_dir == dir || toolkit::sys::stat_path(parent_dir)) {
        return made.error();
    }
    if (auto parent = create_dir_recursive(parent_dir); !parent) {
        return parent.error();
    }
    made = toolkit::sys::make_directory(dir);
    if (made || directory_exists(dir)) {
        return {};
    }
    return made.error();
}

} // namespace

toolkit::Result<void> launch_desktop_server(const LaunchServices& services, const ServerProbe& probe) {
    auto resource_dir = services.paths.resource_dir();
    if (!resource_dir) {
        return resource_dir.error();
    }
    const std::filesystem::path server_dir = resource_dir.value() / server_folder;
    const std::filesystem::path server_file = server_dir / server_script;

    auto app_data_dir = services.paths.app_data_dir();
    if (!app_data_dir) {
        return app_data_dir.error();
    }
    // Nothing can be logged before this: the log lives in that directory.
    if (auto created = create_dir_recursive(app_data_dir.value()); !created) {
        return created.error();
    }

    const std::filesystem::path log_path = app_data_dir.value() / startup_log_name;
    const std::string server_file_text = lossy_path_text(server_file);
    write_log_line(log_path, "server_dir=" + lossy_path_text(server_dir));
    write_log_line(log_path, "server_file=" + server_file_text);

    // Any entry passes, a directory too; any failure counts as missing, whatever its cause.
    if (!toolkit::sys::stat_path(server_file)) {
        return SetupError{missing_server_prefix + server_file_text};
    }

    auto command = services.processes.new_sidecar_command(server_sidecar);
    if (!command) {
        return log_lookup_failure(log_path, command.error());
    }
    // A session of its own, so that the host's terminal closing or Ctrl-C in it does not end the server too.
    command.value()
        .add_arg(std::string(strip_verbatim_prefix(server_file_text)))
        .set_env("PORT", "3000")
        .set_env("HOSTNAME", "127.0.0.1")
        .set_env("ARVL_DATA_DIR", lossy_path_text(app_data_dir.value()))
        .set_dir(server_dir)
        .set_new_session()
        .discard_output();

    auto spawned = toolkit::spawn_command(std::move(command).value());
    if (!spawned) {
        return log_spawn_failure(log_path, spawned.error());
    }
    services.keep_child(std::move(spawned.value().child));
    // Held unread for the wait, and dropped on return. The server outlives the host, so its output goes to
    // /dev/null rather than to pipes that only the host reads: the stream carries only its end or an error.
    toolkit::EventReceiver server_events = std::move(spawned.value().events);

    if (wait_for_server(probe)) {
        return {};
    }
    log_not_listening(log_path);
    return SetupError{server_not_started_message};
}

toolkit::Result<void> start_desktop_server(toolkit::App& app) {
    auto* paths = app.state().try_get<toolkit::PathResolver>();
    auto* processes = app.state().try_get<toolkit::ProcessFacility>();
    if (!paths || !processes) {
        toolkit::raise_fatal("the app's path resolver or child-process facility is not in managed state");
    }
    LaunchServices services{
        .paths = *paths,
        .processes = *processes,
        .keep_child =
            [&app](toolkit::SidecarChild child) { (void)toolkit::manage_value(app, std::move(child)); },
    };
    return launch_desktop_server(services, tcp_server_probe());
}

} // namespace arvelle
