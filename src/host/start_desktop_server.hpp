#pragma once

#include "host/server_probe.hpp"
#include "toolkit/app.hpp"
#include "toolkit/path_resolver.hpp"
#include "toolkit/process/facility.hpp"

#include <functional>

namespace arvelle {

// The error the set-up hook returns; only its display text is used.
using SetupError = toolkit::Error;

inline constexpr const char* server_folder = "desktop-server";
inline constexpr const char* server_script = "server.js";
inline constexpr const char* server_sidecar = "node";
inline constexpr const char* missing_server_prefix = "Bundled server is missing: ";
inline constexpr const char* server_not_started_message =
    "Bundled server failed to start. See server-startup.log in the app data directory.";

// What the launch takes from the app: its directories, its child-process facility, and where the server's
// child handle is kept.
struct LaunchServices {
    const toolkit::PathResolver& paths;
    const toolkit::ProcessFacility& processes;
    std::function<void(toolkit::SidecarChild)> keep_child;
};

// The launch itself: paths, the start-up log, the spawn of "node" with "server.js", then the readiness wait.
toolkit::Result<void> launch_desktop_server(const LaunchServices& services, const ServerProbe& probe);

// The set-up hook: starts the bundled server beside the program and waits until 127.0.0.1:3000 accepts.
toolkit::Result<void> start_desktop_server(toolkit::App& app);

} // namespace arvelle
