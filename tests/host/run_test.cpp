/*
 * Drives arvelle::program_entry through RunSteps, which lets a case replace the context builder,
 * the stack size of the thread that builder runs on, and the step that runs the app. The death
 * cases check that three failures end the process with 101 and a fixed stderr text: a thread that
 * cannot start, a builder that raises a fatal error, and an app that fails. The other cases record
 * what program_entry hands to run_app, and on which thread it builds the context, in
 * function-local statics. Captureless lambdas can reach those statics.
 */
#include "host/run.hpp"
#include "host/start_desktop_server.hpp"
#include "toolkit/fatal.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

using arvelle::RunSteps;

// Ignores the three generated tables and returns a context named "seam". The hand-over case reads
// that name back to prove this context reached run_app.
toolkit::AppContext small_context(arvelle::AssetTable, arvelle::CspHashList, arvelle::CspHashMap) {
    toolkit::AppContext context;
    context.settings.product_name = "seam";
    return context;
}

// run_app aborts, so any case that reaches it by mistake dies by SIGABRT instead of the exit code
// it expects.
RunSteps steps_that_never_run_the_app() {
    return RunSteps{
        .build_context = small_context,
        .stack_size = arvelle::context_thread_stack_size,
        .run_app = [](toolkit::AppBuilder, toolkit::AppContext) -> toolkit::Result<void> { std::abort(); },
    };
}

TEST(RunDeathTest, AContextThreadThatCannotBeCreatedIsFatal) {
    auto steps = steps_that_never_run_the_app();
    // No thread can get a 2^62-byte stack, so creating the context thread fails. The message still
    // says 8MiB whatever size was asked for.
    steps.stack_size = std::size_t{1} << 62;
    EXPECT_EXIT(std::exit(arvelle::program_entry(steps)), testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: .+\n$");
}

TEST(RunDeathTest, AFailingContextBuilderEndsWithTheFixedLineAndNeverRunsTheApp) {
    auto steps = steps_that_never_run_the_app();
    steps.build_context = [](arvelle::AssetTable, arvelle::CspHashList,
                             arvelle::CspHashMap) -> toolkit::AppContext {
        // Raised on the context thread. The expected stderr shows that thread's name in the first
        // line, then a second fixed line from program_entry, and run_app is never reached.
        toolkit::raise_fatal("a constant did not parse");
    };
    EXPECT_EXIT(
        std::exit(arvelle::program_entry(steps)), testing::ExitedWithCode(101),
        "^thread 'generated-context-creator-thread' ended by a fatal error: a constant did not parse\n"
        "the generated context failed during its creation\n$");
}

TEST(RunDeathTest, AnAppThatCannotBeBuiltIsFatal) {
    auto steps = steps_that_never_run_the_app();
    steps.run_app = [](toolkit::AppBuilder, toolkit::AppContext) -> toolkit::Result<void> {
        // The error's text is printed after a fixed prefix, and the process still exits with 101.
        return toolkit::Error{"no display"};
    };
    EXPECT_EXIT(std::exit(arvelle::program_entry(steps)), testing::ExitedWithCode(101),
                "^error while running the application: no display\n$");
}

TEST(Run, HandsTheToolkitOnePluginTheHookAndTheBuiltContext) {
    static std::vector<std::string> plugin_names;
    static bool hook_is_start_desktop_server = false;
    static std::string product_name;
    auto steps = steps_that_never_run_the_app();
    steps.run_app = [](toolkit::AppBuilder builder, toolkit::AppContext context) -> toolkit::Result<void> {
        for (const auto& plugin : builder.plugins) {
            plugin_names.emplace_back(plugin->name());
        }
        using Hook = toolkit::Result<void> (*)(toolkit::App&);
        // target<Hook>() gives non-null only when the stored callable is a plain function pointer
        // of exactly this type. Comparing it with &start_desktop_server therefore proves the
        // function itself was handed over, not a wrapper.
        auto* hook = builder.setup_hook.target<Hook>();
        hook_is_start_desktop_server = hook && *hook == &arvelle::start_desktop_server;
        product_name = context.settings.product_name;
        return {};
    };
    EXPECT_EQ(arvelle::program_entry(steps), 0);
    EXPECT_EQ(plugin_names, std::vector<std::string>{"shell"});
    EXPECT_TRUE(hook_is_start_desktop_server);
    EXPECT_EQ(product_name, "seam");
}

TEST(Run, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
    static std::string thread_name;
    static std::size_t stack_size = 0;
    static bool on_main_thread = true;
    // A function-local static is set the first time this line runs, which is on the test's own
    // thread before program_entry starts.
    static pthread_t main_thread = pthread_self();
    auto steps = steps_that_never_run_the_app();
    steps.build_context = [](arvelle::AssetTable a, arvelle::CspHashList b, arvelle::CspHashMap c) {
        // Linux thread names hold at most 15 characters plus the terminating NUL. That is why the
        // 32-character context_thread_name is compared only by its first 15 characters.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        pthread_attr_t attributes;
        // Reads the attributes of the running thread, so the size is the stack the thread really
        // got.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        on_main_thread = pthread_equal(pthread_self(), main_thread);
        return small_context(a, b, c);
    };
    steps.run_app = [](toolkit::AppBuilder, toolkit::AppContext) -> toolkit::Result<void> { return {}; };
    EXPECT_EQ(arvelle::program_entry(steps), 0);
    EXPECT_EQ(arvelle::context_thread_name.size(), 32u);
    EXPECT_EQ(thread_name, arvelle::context_thread_name.substr(0, 15));
    // At least 8 MiB, not equal, since the system may round a requested stack size up.
    EXPECT_GE(stack_size, std::size_t{8} << 20);
    EXPECT_FALSE(on_main_thread);
}

// The first hook's lambda holds the only shared_ptr to `released`. The weak_ptr expires only when
// setting the second hook destroys that lambda.
TEST(SetupHook, SettingItReleasesTheHookHeldBefore) {
    auto released = std::make_shared<int>(0);
    auto builder = toolkit::new_app_builder();
    std::weak_ptr<int> watch = released;
    toolkit::set_setup_hook(builder,
                            [held = std::move(released)](toolkit::App&) { return toolkit::Result<void>(); });
    EXPECT_FALSE(watch.expired());
    toolkit::set_setup_hook(builder, arvelle::start_desktop_server);
    EXPECT_TRUE(watch.expired());
}

} // namespace
