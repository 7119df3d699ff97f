/*
 * Moves resolved tables into the runtime authority and replaces grant rows in a command table,
 * keeping no copies.
 */
#include "toolkit/bridge/authority.hpp"

namespace toolkit {

std::optional<std::vector<ResolvedCommand>> insert_allowed_command(CommandTable& table, std::string key,
                                                                   std::vector<ResolvedCommand> rows) {
    auto [slot, inserted] = table.try_emplace(std::move(key), std::move(rows));
    if (inserted) {
        return std::nullopt;
    }
    // try_emplace leaves its arguments alone when the key exists.
    std::vector<ResolvedCommand> previous = std::move(slot->second);
    slot->second = std::move(rows);
    return previous;
}

RuntimeAuthority build_runtime_authority(PermissionManifests manifests, ResolvedTables tables) {
    RuntimeAuthority authority;
    authority.permission_manifests = std::move(manifests);
    authority.allowed_commands = std::move(tables.allowed_commands);
    authority.denied_commands = std::move(tables.denied_commands);
    authority.command_scopes = std::move(tables.command_scopes);
    authority.global_scopes = std::move(tables.global_scopes);
    // One empty state per command scope key is created up front; global_scope_states is left empty
    // here.
    for (const auto& entry : authority.command_scopes) {
        authority.scope_states.try_emplace(entry.first);
    }
    authority.check_app_commands = tables.check_app_commands;
    return authority;
}

} // namespace toolkit
