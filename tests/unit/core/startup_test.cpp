/*
 * Follows a start from the device label to the exit code of run_until_exit, with a FakeShell that
 * records the calls made on it and an Env over a temporary data root. Each run test shapes a
 * StartupOptions: the base URL, a function that registers commands and hooks, or another context
 * builder. The outcome is read from the ordered shell calls, the diagnostic events and stderr,
 * since the order of the steps matters as much as their results. The last test runs the context
 * builder alone and looks at the thread it ran on.
 */
#include "core/startup.h"

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "base/diag.h"
#include "contract/app_state.h"
#include "contract/module_context.h"
#include "fake_shell.h"
#include "platform/env.h"
#include "platform/hardening.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

using Variables = std::map<std::string, std::string>;

// Gives device_label_from a lookup over the map instead of the process environment. A name not in
// the map answers nullopt, which keeps an unset variable apart from one set to an empty string.
std::string label_for(const Variables& env) {
    return device_label_from([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) {
            return std::nullopt;
        }
        return it->second;
    });
}

TEST(DeviceLabelTest, TakesTheFirstUsableSourceTrimmedAndCutToSixtyCharacters) {
    const std::string seventy(70, 'a');
    // Each of these letters takes two bytes in UTF-8, so 40 of them are 80 bytes. A cut at 60
    // bytes would shorten the label; a cut at 60 characters leaves it whole.
    std::string persian40;
    for (int i = 0; i < 40; ++i) {
        persian40 += "ب";
    }
    // One character over the limit: 61 letters are 122 bytes, and the 60 that stay are the first
    // 120, hence substr(0, 120) in the table.
    std::string persian61;
    for (int i = 0; i < 61; ++i) {
        persian61 += "ب";
    }
    struct Case {
        Variables env;
        std::string label;
    };
    // A source that is blank once trimmed, made only of control characters or not valid UTF-8 is
    // passed over for the next. Trimming comes before the cut: two spaces and seventy letters give
    // 60 letters, where cutting first would leave 58. In the last case the bytes C2 85 are one
    // control character, U+0085, and go together; the literal is split there because the b would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {{{"COMPUTERNAME", "DESK"}, {"HOSTNAME", "host"}, {"USERNAME", "u"}}, "DESK"},
        {{{"COMPUTERNAME", "   "}, {"USERNAME", "ali"}}, "ali"},
        {{{"COMPUTERNAME", ""}, {"HOSTNAME", " host\t"}}, "host"},
        {{{"COMPUTERNAME", "  " + seventy}}, std::string(60, 'a')},
        {{{"COMPUTERNAME", persian40}}, persian40},
        {{{"COMPUTERNAME", persian61}}, persian61.substr(0, 120)},
        {{{"COMPUTERNAME", "\xff\xfe"}, {"USERNAME", "u"}}, "u"},
        {{}, "Unknown device"},
        {{{"COMPUTERNAME", " "}, {"HOSTNAME", "\n"}, {"USERNAME", "\t"}}, "Unknown device"},
        // Control characters never reach the header.
        {{{"COMPUTERNAME", "PC\r\nX-Evil: 1"}}, "PCX-Evil: 1"},
        {{{"COMPUTERNAME", "\x01\x02"}, {"USERNAME", "u"}}, "u"},
        {{{"COMPUTERNAME",
           "a\xc2\x85"
           "b"}},
         "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(label_for(c.env), c.label);
    }
}

TEST(StartupTest, UserAgentIsProductWordSlashVersion) {
    EXPECT_EQ(user_agent(), "KestovaLauncher/0.9.8");
}

// Reduces the log to its event names, in the order the log answers them, so that a test can
// compare the whole sequence at once.
std::vector<std::string> recent_kinds(const Diagnostics& diagnostics) {
    std::vector<std::string> kinds;
    for (const ClientEvent& event : diagnostics.log.recent_events()) {
        kinds.push_back(event_kind_name(event.kind));
    }
    return kinds;
}

class StartupRunTest : public ::testing::Test {
protected:
    testing::TempDataRoot root_;
    // GoogleTest makes a new fixture for each test, so the log starts empty and the tests can
    // compare its full contents.
    std::shared_ptr<Diagnostics> diagnostics_ = std::make_shared<Diagnostics>();
};

TEST_F(StartupRunTest, AssemblesTheShellInOrderAndRunsIt) {
    std::vector<std::string> steps;
    testing::FakeShell shell;
    shell.run_code = 0;
    StartupOptions options = default_startup_options();
    options.base_url = "https://127.0.0.1:1";
    // Called while start-up is being put together. The hooks set here are the ones the later
    // hardening and recovery steps call, so each leaves its name in steps.
    options.register_commands = [&](CommandTable& table, ModuleContext& context) {
        steps.push_back("register");
        EXPECT_TRUE(table.set_body("vault_stats",
                                   [](const CommandCall&) { return Reply::value(Json(7)); }));
        CoreHooks& hooks = context.hooks;
        hooks.harden_dll_search_path = [&] { steps.push_back("harden"); };
        hooks.recover_journals = [&](const std::set<std::string>& skip) {
            EXPECT_TRUE(skip.empty());
            steps.push_back("journals");
            return std::vector<std::string>{"journal one", "journal two"};
        };
        hooks.reconcile_installs = [&] {
            steps.push_back("reconcile");
            return std::vector<std::string>{"reset 12"};
        };
    };

    EXPECT_EQ(run_until_exit(shell, options, root_.env(), diagnostics_), 0);
    // The modules' hooks are in place before the recovery that calls them.
    EXPECT_EQ(steps, (std::vector<std::string>{"register", "harden", "journals", "reconcile"}));
    // The state is handed over before any other call, and the run comes last, once the listeners
    // and the invoke handler are in place.
    EXPECT_EQ(shell.calls,
              (std::vector<std::string>{"state", "setup", "updater", "notification", "url_opener",
                                        "dialog", "window_event_listener", "termination_listener",
                                        "invoke_handler", "run:main"}));
    ASSERT_TRUE(shell.state);
    // The notes hold the lines of recover_journals first and those of reconcile_installs after
    // them, in one list.
    EXPECT_EQ(shell.state->recovery_notes->copy(),
              (std::vector<std::string>{"journal one", "journal two", "reset 12"}));
    EXPECT_EQ(shell.state->api->device_label(), device_label());
    EXPECT_EQ(shell.state->api->base_url(), "https://127.0.0.1:1");
    EXPECT_FALSE(shell.state->api->signed_in());
    EXPECT_EQ(shell.state->active_deployments->count(), 0u);

    const auto events = diagnostics_->log.recent_events();
    // An ASSERT, because the two events are indexed below. Recovery is logged before
    // client_started.
    ASSERT_EQ(recent_kinds(*diagnostics_),
              (std::vector<std::string>{"recovery_ran", "client_started"}));
    // The count takes in the reconcile line as well: two journal lines and one reset make 3.
    EXPECT_EQ(events[0].context, (Json{{"journals", 3}}));
    EXPECT_EQ(events[0].message, "unwound a deployment left by a previous run");
    EXPECT_EQ(events[1].context, (Json{{"version", "0.9.8"}}));
    EXPECT_EQ(events[1].message, "launcher started");

    // The registered body and the unknown name go through the handler the shell was given.
    Invocation unknown{"nope", Json::object(), Responder([](Reply) {})};
    EXPECT_FALSE(shell.handler(unknown));
}

// Fails every call.
class FailingHardening : public platform::DllHardening {
public:
    // The test counts printed lines, so each of the three calls has to fail. The codes differ but
    // are not compared.
    Status<platform::HardeningError> set_default_dll_directories() override {
        return fail(platform::HardeningError{5});
    }
    Status<platform::HardeningError> remove_working_folder_from_search() override {
        return fail(platform::HardeningError{6});
    }
    Status<platform::HardeningError> disable_extension_points() override {
        return fail(platform::HardeningError{87});
    }
};

TEST_F(StartupRunTest, FailedHardeningCallsPrintThreeLinesAndStartUpGoesOn) {
    // The hook below holds this by reference, so it has to live until run_until_exit has returned.
    FailingHardening calls;
    testing::FakeShell shell;
    StartupOptions options = default_startup_options();
    options.base_url = "https://127.0.0.1:1";
    options.register_commands = [&](CommandTable&, ModuleContext& context) {
        // Runs the real hardening routine, but over the failing calls.
        context.hooks.harden_dll_search_path = [&] { platform::harden_dll_search_path(calls); };
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_until_exit(shell, options, root_.env(), diagnostics_), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // Each search begins one past the last hit, so every occurrence is counted once. Had the
    // routine stopped at its first failure, the count would be 1 instead of 3.
    for (std::size_t at = err.find("[hardening] "); at != std::string::npos;
         at = err.find("[hardening] ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u) << err;
    // Events reach stderr too, which lets the two positions show that hardening comes before
    // client_started.
    EXPECT_LT(err.find("[hardening] "), err.find("client_started"));
    EXPECT_EQ(shell.calls.back(), "run:main");
}

TEST_F(StartupRunTest, NoRecoveryLinesMeansNoRecoveryEvent) {
    testing::FakeShell shell;
    StartupOptions options = default_startup_options();
    options.base_url = "https://127.0.0.1:1";
    // The hooks are left as they are by default and yield no recovery lines, so neither a note nor
    // an event results.
    EXPECT_EQ(run_until_exit(shell, options, root_.env(), diagnostics_), 0);
    EXPECT_EQ(recent_kinds(*diagnostics_), (std::vector<std::string>{"client_started"}));
    EXPECT_TRUE(shell.state->recovery_notes->copy().empty());
}

TEST_F(StartupRunTest, InsecureBaseUrlEndsWithCodeOneAfterClientStartedAndBeforeAnyShellCall) {
    for (const char* url : {"http://127.0.0.1:1", "HTTPS://127.0.0.1:1", "", "https:/x"}) {
        testing::FakeShell shell;
        StartupOptions options = default_startup_options();
        options.base_url = url;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_until_exit(shell, options, root_.env(), diagnostics_), 1) << url;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[fatal] could not initialise API client: insecure endpoint: the "
                           "launcher only talks to HTTPS servers\n"),
                  std::string::npos)
            << err;
        // The start is logged before the API client is made, so even a start that fails here
        // leaves its event.
        EXPECT_LT(err.find("client_started"), err.find("[fatal]"));
        EXPECT_TRUE(shell.calls.empty());
    }
}

TEST_F(StartupRunTest, ContextFailureEndsWithCode101BeforeTheShellRuns) {
    testing::FakeShell shell;
    StartupOptions options = default_startup_options();
    options.base_url = "https://127.0.0.1:1";
    // Takes the place of the real context builder and fails at once, whatever the build contains.
    options.build_context = []() -> ContextResult {
        return fail(ShellError{ShellError::Kind::NoIndexPage});
    };
    EXPECT_EQ(run_until_exit(shell, options, root_.env(), diagnostics_), 101);
    // The last call being invoke_handler shows two things: the context is built after the shell
    // has been set up, and the run is not reached without one. A refused base URL, by contrast,
    // ends before the first shell call.
    EXPECT_EQ(shell.calls.back(), "invoke_handler");
}

TEST(StartupTest, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    // Written by the builder's thread and read here after the call has answered the finished
    // context, so no lock is needed.
    std::thread::id builder;
    const ContextBuilder build = [&]() -> ContextResult {
        builder = std::this_thread::get_id();
        // Uses most of the stack: a default 8 MiB main thread would do too, but the 2 MiB
        // default of many thread libraries would not.
        volatile char big[6 * 1024 * 1024];
        // Both ends are written and volatile keeps the writes from being dropped, so the whole 6
        // MiB must lie within the thread's stack.
        big[0] = 1;
        big[sizeof(big) - 1] = big[0];
        return std::shared_ptr<const AppContext>(std::make_shared<AppContext>());
    };
    auto context = build_context_on_large_stack(build);
    ASSERT_TRUE(context);
    EXPECT_NE(builder, std::this_thread::get_id());
    EXPECT_EQ((*context)->window_label, "main");
}

}  // namespace
}  // namespace kestova
