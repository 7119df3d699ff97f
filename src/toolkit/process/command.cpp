/*
 * Each Command setter records one field and returns *this, so calls chain; nothing is validated
 * here. merge_environment turns the inherited entries and the recorded overrides into the child's
 * final "NAME=value" list.
 */
#include "toolkit/process/command.hpp"

#include <algorithm>

namespace toolkit {

Command& Command::add_arg(std::string arg) {
    m_args.push_back(std::move(arg));
    return *this;
}

Command& Command::set_env(std::string name, std::string value) {
    // Appends without checking for a name set before; duplicates are resolved only in
    // merge_environment.
    m_env.emplace_back(std::move(name), std::move(value));
    return *this;
}

Command& Command::set_dir(std::filesystem::path dir) {
    m_dir = std::move(dir);
    return *this;
}

Command& Command::set_backlog(Backlog backlog) {
    m_backlog = backlog;
    return *this;
}

Command& Command::set_new_session() {
    m_new_session = true;
    return *this;
}

Command& Command::discard_output() {
    m_output_discarded = true;
    return *this;
}

std::string sidecar_file_name(std::string_view name, Platform platform) {
    std::string file_name(name);
    // Only the Windows platform adds the suffix, even when the name already ends in ".exe".
    if (platform == Platform::windows) {
        file_name += ".exe";
    }
    return file_name;
}

std::vector<std::string>
merge_environment(const std::vector<std::string>& inherited,
                  const std::vector<std::pair<std::string, std::string>>& overrides) {
    auto overridden = [&](std::string_view entry) {
        // The name is the text before the first '='; an entry with no '=' makes find return npos,
        // so the whole entry is taken as its name.
        std::string_view name = entry.substr(0, entry.find('='));
        return std::any_of(overrides.begin(), overrides.end(),
                           [&](const auto& set) { return set.first == name; });
    };
    std::vector<std::string> merged;
    merged.reserve(inherited.size() + overrides.size());
    for (const auto& entry : inherited) {
        if (!overridden(entry)) {
            merged.push_back(entry);
        }
    }
    // Views into the overrides' own names, valid as long as `overrides` is; each name is written
    // once, at its first position.
    std::vector<std::string_view> placed;
    for (const auto& entry : overrides) {
        const std::string& name = entry.first;
        if (std::find(placed.begin(), placed.end(), name) != placed.end()) {
            continue;
        }
        placed.push_back(name);
        // Searching from the back picks the later value. For [(A,1),(B,2),(A,3)] the tail is A=3
        // then B=2.
        auto last = std::find_if(overrides.rbegin(), overrides.rend(),
                                 [&](const auto& set) { return set.first == name; });
        merged.push_back(name + "=" + last->second);
    }
    return merged;
}

} // namespace toolkit
