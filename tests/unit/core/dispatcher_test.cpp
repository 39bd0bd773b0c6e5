/*
 * Sends commands through a Dispatcher and checks whether they are answered, how often and on which
 * thread. The dispatcher looks up the name, checks the arguments against the declaration and only
 * then runs the body, on the calling thread for synchronous commands and on another for
 * asynchronous ones. Tests set bodies in the fixture's table and collect the replies in Answers.
 * For asynchronous commands they call settled() before they lock and read the replies, since until
 * then more could arrive.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "fake_shell.h"
#include "support/eventually.h"

namespace kestova {
namespace {

// Collects replies together with the thread that delivered each, at the same index in both
// vectors. Responders keep a pointer to this object, so it must outlive them.
struct Answers {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::vector<std::thread::id> threads;
    // Every responder handed out holds a share: once all are gone, no answer can still come.
    std::shared_ptr<int> handed_out = std::make_shared<int>(0);
    // Holds no share itself, so it expires when the last responder is destroyed.
    std::weak_ptr<int> watch = handed_out;

    Responder responder() {
        // The share is copied from handed_out, so responders must be made before settled() gives
        // that one up.
        return Responder([this, held = handed_out](Reply reply) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(reply));
            threads.push_back(std::this_thread::get_id());
        });
    }
    // Waits until every responder handed out is gone, answered or dropped.
    bool settled() {
        // With this object's own share still held, the watch could not expire and the wait could
        // not succeed.
        handed_out.reset();
        return testing::eventually([&] { return watch.expired(); });
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
    std::shared_ptr<const ModuleContext> context = std::make_shared<ModuleContext>();
    testing::FakeShell shell;

    // The Dispatcher and the Invocation are gone when this returns, so an asynchronous command
    // must keep what it needs, its responder included. The result tells whether the name was
    // known, not whether the command succeeded.
    bool invoke(const std::string& name, Json args, Answers& answers) {
        Dispatcher dispatcher(table, context, shell);
        Invocation invocation{name, std::move(args), answers.responder()};
        return dispatcher.invoke_handler(invocation);
    }
    // The one answer of a command, waiting for an asynchronous one.
    Reply answer_of(const std::string& name, Json args) {
        Answers answers;
        EXPECT_TRUE(invoke(name, std::move(args), answers));
        EXPECT_TRUE(answers.settled());
        std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.replies.size(), 1u);
        // An empty list has already failed the check above; this only keeps front() from being
        // called on it.
        return answers.replies.empty() ? Reply::no_answer() : answers.replies.front();
    }
};

TEST_F(DispatcherTest, KnowsExactlyTheThirtyFourCommandsWithElevenSynchronous) {
    ASSERT_EQ(command_specs().size(), 34u);
    // A set drops duplicates, so 34 entries show that no two declarations share a name.
    std::set<std::string_view> names;
    std::size_t sync = 0;
    for (const CommandSpec& command_spec : command_specs()) {
        names.insert(command_spec.name);
        sync += command_spec.kind == CommandKind::Sync;
        // No body is set in this test, so the declaration alone must be enough for a name to be
        // found.
        EXPECT_NE(table->find(command_spec.name), nullptr) << command_spec.name;
    }
    EXPECT_EQ(names.size(), 34u);
    EXPECT_EQ(sync, 11u);
}

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShellUnanswered) {
    // These include a prefix, an extra letter, other letter case, a trailing space and a dash for
    // an underscore: names must match exactly.
    for (const char* name : {"", "startup", "custom_game_launchers", "startup_reportx",
                             "Startup_Report", "INSTALL_PATCH", "install_patch ", "vault-stats"}) {
        Answers answers;
        EXPECT_FALSE(invoke(name, Json::object(), answers)) << name;
        // Holds only if the dispatcher also dropped its responder, so no late answer can follow.
        EXPECT_TRUE(answers.settled()) << name;
        std::lock_guard lock(answers.mutex);
        EXPECT_TRUE(answers.replies.empty()) << name;
    }
}

TEST_F(DispatcherTest, RefusesMissingOrMistypedArgumentsWithTheShellText) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // gameId must be an integer within signed 64 bits: 9223372036854775808 is 2^63, one too many,
    // and neither 1.5 nor the text "5" is converted. An array has no named values, so its key
    // counts as missing. Optional arguments such as marker and limit may be left out, but are
    // refused when the type is wrong, and limit also when negative.
    const Case cases[] = {
        {"install_patch", Json::object(), "gameId"},
        {"install_patch", {{"gameId", "5"}}, "gameId"},
        {"install_patch", {{"gameId", 1.5}}, "gameId"},
        {"install_patch", {{"gameId", 9223372036854775808ull}}, "gameId"},
        {"install_patch", {{"gameId", nullptr}}, "gameId"},
        {"install_patch", Json::array({1}), "gameId"},
        {"custom_game_remove", {{"id", true}}, "id"},
        {"validate_folder", {{"marker", "x"}}, "path"},
        {"validate_folder", {{"path", "/"}, {"marker", 3}}, "marker"},
        {"diagnostics", {{"limit", -1}}, "limit"},
        {"diagnostics", {{"limit", 2.5}}, "limit"},
        {"diagnostics", {{"limit", "10"}}, "limit"},
        {"autostart_set", {{"enabled", "true"}}, "enabled"},
        {"repair_game_files", Json::object(), "force"},
        {"check_for_update", {{"silent", 0}}, "silent"},
        {"custom_game_add", {{"id", 1}, {"exePath", "/x"}}, "title"},
        {"custom_game_add",
         {{"id", 1}, {"title", "t"}, {"coverImage", 1}, {"exePath", "/x"}},
         "coverImage"},
        {"set_install_path", {{"gameId", 1}, {"which", "main"}}, "path"},
        {"api_call", {{"method", "GET"}}, "path"},
    };
    for (const Case& c : cases) {
        // A registered body must not run.
        std::atomic<bool> ran{false};
        table->set_body(c.command, [&](const CommandCall&) {
            ran = true;
            return Reply::value(Json(nullptr));
        });
        // Returns after the responder is gone. The flag is atomic because an asynchronous body
        // would set it from another thread.
        const Reply reply = answer_of(c.command, c.args);
        EXPECT_EQ(reply.kind(), Reply::Kind::Error) << c.command;
        EXPECT_EQ(reply.text(), invalid_args_text(c.key, c.command));
        EXPECT_FALSE(ran) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(invalid_args_text("gameId", "install_patch"),
              "invalid args `gameId` for command `install_patch`");
}

TEST_F(DispatcherTest, AcceptedArgumentsReachAnUnregisteredBodyAsNotAvailable) {
    struct Case {
        const char* command;
        Json args;
    };
    // Holds the edges of what is accepted: 2^63 - 1 for gameId, and 2^64 - 1 for limit, which is
    // therefore unsigned. Null counts as absent for an optional argument, and an empty path passes
    // because only its type is checked. Commands that need no arguments accept null or an array in
    // place of an object.
    const Case cases[] = {
        {"install_patch", {{"gameId", -7}}},
        {"patch_status", {{"gameId", 9223372036854775807ll}}},
        {"validate_folder", {{"path", ""}, {"marker", nullptr}}},
        {"validate_folder", {{"path", "/"}}},
        {"diagnostics", Json::object()},
        {"diagnostics", {{"limit", nullptr}}},
        {"diagnostics", {{"limit", 18446744073709551615ull}}},
        {"check_for_update", Json::object()},
        {"check_for_update", {{"silent", nullptr}}},
        {"api_call", {{"method", "GET"}, {"path", "/api/launcher/ping"}}},
        {"auth_logout", nullptr},
        {"custom_games_list", Json::array()},
    };
    for (const Case& c : cases) {
        const Reply reply = answer_of(c.command, c.args);
        EXPECT_EQ(reply.kind(), Reply::Kind::Error) << c.command;
        // With no body set, this text shows that the arguments passed; a refused one would give
        // the invalid args text instead.
        EXPECT_EQ(reply.text(), std::string("not available in this build: ") + c.command);
    }
}

TEST_F(DispatcherTest, BodiesReadTheCheckedValues) {
    table->set_body("custom_game_add", [](const CommandCall& call) {
        OrderedJson out = OrderedJson::object();
        out["id"] = call.args.integer("id");
        out["title"] = call.args.text("title");
        // A null coverImage arrives as no value, so the fallback is used.
        out["cover"] = call.args.optional_text("coverImage").value_or("none");
        out["exe"] = call.args.text("exePath");
        return Reply::value(out);
    });
    const Reply reply =
        answer_of("custom_game_add",
                  {{"id", -3}, {"title", "بازی"}, {"coverImage", nullptr}, {"exePath", "/g"}});
    ASSERT_EQ(reply.kind(), Reply::Kind::Value);
    EXPECT_EQ(dump_compact(reply.json()), R"({"id":-3,"title":"بازی","cover":"none","exe":"/g"})");
}

TEST_F(DispatcherTest, SyncCommandsAnswerOnTheCallingThreadBeforeReturning) {
    table->set_body("is_installed", [](const CommandCall&) { return Reply::value(Json(true)); });
    Answers answers;
    ASSERT_TRUE(invoke("is_installed", Json::object(), answers));
    // There is no wait before this on purpose: the reply must already be present when invoke
    // returns.
    std::lock_guard lock(answers.mutex);
    ASSERT_EQ(answers.replies.size(), 1u);
    EXPECT_EQ(answers.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(answers.replies.front().json(), OrderedJson(true));
}

TEST_F(DispatcherTest, AsyncCommandsReturnAtOnceAndAnswerOnceFromAnotherThread) {
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool open = false;
    // Each body blocks until the gate opens, so no reply can exist while the calls are being made.
    // If invoke ran the body itself, the first call would never return. The wait releases
    // gate_mutex, so all the bodies can block at once.
    table->set_body("vault_stats", [&](const CommandCall&) {
        std::unique_lock lock(gate_mutex);
        gate_changed.wait(lock, [&] { return open; });
        return Reply::bytes("abc");
    });
    Answers answers;
    constexpr std::size_t kCalls = 24;  // more than the worker count: none may wait on another
    for (std::size_t i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(invoke("vault_stats", Json::object(), answers));
    }
    {
        std::lock_guard lock(answers.mutex);
        EXPECT_TRUE(answers.replies.empty());
    }
    {
        std::lock_guard lock(gate_mutex);
        // Changed under the lock, so a body cannot see the gate closed and then miss the
        // notification before it starts to wait.
        open = true;
    }
    gate_changed.notify_all();
    // Comes before the lock below, because the responders need that mutex to deliver their
    // replies.
    ASSERT_TRUE(answers.settled());
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.replies.size(), kCalls);
    for (std::size_t i = 0; i < answers.replies.size(); ++i) {
        EXPECT_EQ(answers.replies[i].kind(), Reply::Kind::Bytes);
        EXPECT_NE(answers.threads[i], std::this_thread::get_id());
    }
}

TEST(ResponderTest, DeliversOnlyTheFirstAnswerAndNeverANonAnswer) {
    int delivered = 0;
    Responder responder([&](Reply) { ++delivered; });
    const Responder copy = responder;
    // A non-answer is refused without using up the responder. The copy then gives the one answer
    // for both, since copies share their answered state.
    EXPECT_FALSE(responder.answer(Reply::no_answer()));
    EXPECT_FALSE(responder.answered());
    EXPECT_TRUE(copy.answer(Reply::error("x")));
    EXPECT_FALSE(responder.answer(Reply::value(nullptr)));
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(responder.answered());
}

TEST(ShellTextsTest, NotFoundText) {
    EXPECT_EQ(command_not_found_text("nope"), "command nope not found");
}

}  // namespace
}  // namespace kestova
