#pragma once

#include "toolkit/app.hpp"
#include "toolkit/process/facility.hpp"
#include "toolkit/result.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The child-process plug-in, named "shell", with its default settings. It keeps the child-process facility in
// managed state, runs sidecars for pages ("execute", "spawn") and ends the children pages started at exit.
std::unique_ptr<Plugin> create_process_plugin();
// The same, with the lookup of the running executable (where sidecars lie) as a seam for tests.
std::unique_ptr<Plugin> create_process_plugin(ProcessFacility::ExeLookup exe);

// The sidecar a page may run for the requested name: the name must equal an entry of the external-program
// list, whole or once a trailing ".exe" is removed. The sidecar is the last component of that name.
Result<std::string> page_sidecar_name(std::string_view requested,
                                      const std::vector<std::string>& external_binaries);

} // namespace toolkit
