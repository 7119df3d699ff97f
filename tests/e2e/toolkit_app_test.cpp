// The toolkit's set-up step in a real display: windows first, then the asset store's set-up, then the hook,
// once; a window that cannot be created or a failing hook is fatal with its fixed message.

#include "harness.hpp"
#include "toolkit/app.hpp"
#include "toolkit_program.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace e2e;

// Shared by CountingAssets and the hook. asset_setups_seen_by_hook starts at -1, so a hook that
// never ran differs from one that ran before any asset set-up (0).
struct SetupCounts {
    int asset_setups = 0;
    int hooks = 0;
    int asset_setups_seen_by_hook = -1;
};

// Only counts calls to asset_setup. Every asset lookup misses, and the set-up order is the only
// thing it records.
class CountingAssets final : public toolkit::AssetProvider {
  public:
    explicit CountingAssets(SetupCounts& counts) : m_counts(counts) {}
    void asset_setup(toolkit::App&) override { ++m_counts.asset_setups; }
    std::optional<std::vector<uint8_t>> asset_get(std::string_view) const override { return std::nullopt; }
    std::vector<toolkit::AssetEntry> asset_iter() const override { return {}; }
    std::vector<toolkit::CspHash> asset_csp_hashes(std::string_view) const override { return {}; }

  private:
    SetupCounts& m_counts;
};

// The window is pointed at "/nothing.html", which no provider here serves. With counts null,
// context.assets stays unset.
toolkit::AppContext context_with(toolkit::WindowSpec window, SetupCounts* counts = nullptr) {
    toolkit::AppContext context;
    context.settings.product_name = "toolkit test";
    context.settings.app_identifier = "com.example.toolkit-test";
    window.url.target = std::string("/nothing.html");
    context.settings.windows.push_back(std::move(window));
    if (counts) {
        context.assets = std::make_unique<CountingAssets>(*counts);
    }
    return context;
}

class ToolkitAppDeathTest : public DisplayDeathTest {};

TEST_F(ToolkitAppDeathTest, AWindowThatCannotBeCreatedIsFatalAndTheHookNeverRuns) {
    toolkit::WindowSpec window;
    // A width of 0 makes window creation fail with the "invalid size" text. The hook aborts, so
    // reaching it would end in SIGABRT instead of code 101.
    window.width = 0;
    auto builder = toolkit::new_app_builder();
    toolkit::set_setup_hook(builder, [](toolkit::App&) -> toolkit::Result<void> { std::abort(); });
    EXPECT_EXIT(run_to_exit(std::move(builder), context_with(window)), testing::ExitedWithCode(101),
                "^Failed to setup app: window \"main\" has an invalid size\n$");
}

TEST_F(ToolkitAppDeathTest, AFailingHookIsFatalWithItsText) {
    auto builder = toolkit::new_app_builder();
    toolkit::set_setup_hook(builder, [](toolkit::App&) -> toolkit::Result<void> {
        return toolkit::Error{"the server did not start"};
    });
    EXPECT_EXIT(run_to_exit(std::move(builder), context_with({})), testing::ExitedWithCode(101),
                "^Failed to setup app: error encountered during setup hook: the server did not start\n$");
}

TEST_F(ToolkitAppDeathTest, WindowsThenAssetSetupThenTheHookOnceThenTheLoopGoesOn) {
    auto builder = toolkit::new_app_builder();
    toolkit::set_setup_hook(builder, [](toolkit::App& app) -> toolkit::Result<void> {
        // The pointer is registered by manage() after build_app, so this lookup works only because
        // the hook runs inside run() and not during build_app.
        auto* counts = app.state().try_get<SetupCounts*>();
        (*counts)->hooks++;
        (*counts)->asset_setups_seen_by_hook = (*counts)->asset_setups;
        // The loop must still run after a successful hook: quit from there with a code of our own.
        app.quit(7);
        return {};
    });
    EXPECT_EXIT(
        {
            SetupCounts counts;
            auto app = toolkit::build_app(std::move(builder), context_with({}, &counts));
            if (!app.ok()) {
                // Distinct codes keep failures apart: 2 means the build failed, 3 means the order
                // was wrong, and 7 means the hook ran once after exactly one asset set-up.
                std::exit(2);
            }
            app.value()->state().manage(&counts);
            int code = app.value()->run();
            bool in_order =
                counts.hooks == 1 && counts.asset_setups == 1 && counts.asset_setups_seen_by_hook == 1;
            std::exit(in_order ? code : 3);
        },
        testing::ExitedWithCode(7), "");
}

} // namespace
