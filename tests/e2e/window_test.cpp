// The real bundle in a real window: the window "Arvelle" at 1280x820 shows the server's page.

#include "harness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// The server's page is a solid blue (#1d4ed8) with a little white text; WebKit's error page is light grey.
bool shows_server_page(const std::string& display, const std::string& window_id, const ScratchDir& scratch) {
    auto png = scratch.path() / "window.png";
    if (!screenshot(display, window_id, png)) {
        return false;
    }
    auto rgb = mean_colour(png);
    return rgb && (*rgb)[2] > 150 && (*rgb)[0] < 90 && (*rgb)[1] < 120;
}

class WindowTest : public testing::Test {
  protected:
    void SetUp() override { assert_port_free(3000); }

    std::unique_ptr<Process> start(const std::filesystem::path& exe) {
        return std::make_unique<Process>(ProcessOptions{
            .argv = {exe.string()},
            .env = {{"DISPLAY", xvfb.display()}, {"XDG_DATA_HOME", (data.path() / "data").string()}},
            .unset_env = {"WAYLAND_DISPLAY"},
            .cwd = {},
        });
    }

    std::optional<WindowInfo> expect_main_window_shows_server_page(Process& host) {
        std::optional<WindowInfo> window;
        if (!eventually(
                [&] {
                    window = find_window(xvfb.display(), "Arvelle");
                    return window && window->viewable;
                },
                60s)) {
            ADD_FAILURE() << "no viewable window \"Arvelle\": " << host.stderr_text();
            return std::nullopt;
        }
        EXPECT_EQ(window->width, 1280);
        EXPECT_EQ(window->height, 820);
        EXPECT_TRUE(eventually([&] { return shows_server_page(xvfb.display(), window->id, data); }, 60s))
            << "the window never showed the server's page";
        EXPECT_TRUE(host.running()) << host.stderr_text();
        return window;
    }

    Xvfb xvfb;
    ScratchDir data;
};

TEST_F(WindowTest, TheBuiltBundleOpensArvelleOnTheServersPage) {
    auto host = start(bundle_dir() / "arvelle");
    expect_main_window_shows_server_page(*host);
}

TEST_F(WindowTest, AServerThatListensThreeSecondsLateStillFillsTheWindow) {
    ScratchDir dir;
    Bundle bundle(dir.path() / "bundle");
    bundle.write_file("desktop-server/server.js", "");
    // The stand-in waits, then runs the real server with the real node.
    bundle.write_executable("node", "#!/bin/sh\nsleep 3\nexec " +
                                        shell_quoted((bundle_dir() / "node").string()) + " " +
                                        shell_quoted(real_server_script().string()) + "\n");
    auto host = start(bundle.exe());
    expect_main_window_shows_server_page(*host);
}

// The set-up hook blocks the loop while it waits for the server; the window must be on screen all the same.
// The stand-in server listens only once the case lets it, so the look at the window falls inside the wait.
TEST_F(WindowTest, IsOnScreenWhileTheServerIsAwaitedAndThenShowsItsPage) {
    ScratchDir dir;
    Bundle bundle(dir.path() / "bundle");
    bundle.write_file("desktop-server/server.js", "");
    const auto started = dir.path() / "started";
    const auto go = dir.path() / "go";
    bundle.write_executable("node", "#!/bin/sh\ntouch " + shell_quoted(started.string()) + "\nwhile [ ! -e " +
                                        shell_quoted(go.string()) + " ]; do sleep 0.1; done\nexec " +
                                        shell_quoted((bundle_dir() / "node").string()) + " " +
                                        shell_quoted(real_server_script().string()) + "\n");
    auto host = start(bundle.exe());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }, 60s)) << host->stderr_text();

    // Well inside the hook's 30 seconds of tries.
    std::optional<WindowInfo> window;
    EXPECT_TRUE(eventually(
        [&] {
            window = find_window(xvfb.display(), "Arvelle");
            return window && window->viewable;
        },
        15s))
        << "the window was not mapped during the wait";
    EXPECT_FALSE(port_accepts(3000)) << "the server listened before it was let";
    test_support::write_file(go, "");
    expect_main_window_shows_server_page(*host);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheHostWithCodeZeroWhileTheServerGoesOn) {
    auto host = start(bundle_dir() / "arvelle");
    auto window = expect_main_window_shows_server_page(*host);
    ASSERT_TRUE(window);
    ASSERT_TRUE(close_window(xvfb.display(), window->id));
    auto code = host->wait(30s);
    ASSERT_TRUE(code.has_value()) << "the host did not end when its last window closed";
    EXPECT_EQ(*code, 0) << host->stderr_text();
    EXPECT_TRUE(port_accepts(3000)) << "the server should outlive the host";
}

TEST(NoDisplay, IsTheAppThatCannotBeBuilt) {
    ScratchDir data;
    Process host(ProcessOptions{
        .argv = {(bundle_dir() / "arvelle").string()},
        .env = {{"XDG_DATA_HOME", data.path().string()}},
        .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"},
        .cwd = {},
    });
    auto code = host.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 101);
    EXPECT_EQ(host.stderr_text().rfind("error while running the application: ", 0), 0u) << host.stderr_text();
}

} // namespace
