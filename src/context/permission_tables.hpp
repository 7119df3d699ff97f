#pragma once

#include "toolkit/bridge/authority.hpp"
#include "toolkit/bridge/permissions.hpp"

namespace arvelle {

// The twelve permission manifests, built in key order.
toolkit::PermissionManifests build_permission_manifests();

// The one grant (the "core" default set and the shell's execute and spawn, to local content in window
// "main"), resolved against the manifests: 94 commands with one row each.
toolkit::ResolvedTables build_command_grants(const toolkit::PermissionManifests& manifests);

// The permission manifests, the command grants resolved against them, and the authority made of both.
toolkit::RuntimeAuthority build_permission_authority();

} // namespace arvelle
