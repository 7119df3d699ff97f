/*
 * Builder helpers fill an AppBuilder in place. App::plugin searches the app's plug-ins by name.
 */
#include "toolkit/app.hpp"

namespace toolkit {

AppBuilder new_app_builder() {
    AppBuilder builder;
    builder.setup_hook = [](App&) { return Result<void>(); };
    return builder;
}

void add_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
    builder.plugins.push_back(std::move(plugin));
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) {
    // Assigning destroys the held callable, which releases whatever it owned.
    builder.setup_hook = std::move(hook);
}

// Searches in stored order, so among duplicate names the earliest plug-in wins; with no match it
// returns nullptr.
Plugin* App::plugin(std::string_view name) const {
    for (const auto& plugin : m_plugins) {
        if (plugin->name() == name) {
            return plugin.get();
        }
    }
    return nullptr;
}

} // namespace toolkit
