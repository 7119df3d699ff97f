#pragma once

// Permission manifests: for each plug-in, which permissions exist for its page commands. They describe what
// can be granted and grant nothing themselves; grants are resolved from them into the runtime authority.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace toolkit {

// One permission: allows or denies the commands it lists, optionally with scope values.
struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<uint8_t>> codes;
    std::optional<uint64_t> number; // non-zero when present

    bool operator==(const PermissionEntry&) const = default;
};

// A named, ordered list of members. A member is a permission of the same manifest by its identifier, or a set
// of another manifest as "<manifest key>:<set identifier>".
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;

    bool operator==(const PermissionSet&) const = default;
};

// Text-keyed maps compare byte by byte (std::string's ordering), and take string_view keys for look-ups.
template <class T> using TextMap = std::map<std::string, T, std::less<>>;

// One plug-in's permissions. Its key in PermissionManifests names it.
struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::optional<nlohmann::json> json_value;
    TextMap<PermissionEntry> permissions;
    TextMap<PermissionSet> permission_sets;

    bool operator==(const PermissionManifest&) const = default;
};

using PermissionManifests = TextMap<PermissionManifest>;

} // namespace toolkit
