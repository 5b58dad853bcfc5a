/*
 * Checks how the application finds out that an updater started it, and how it answers. Session,
 * version and confirmation path are read from the command line as one set, and a start without the
 * full set counts as an ordinary one. Confirming compares the caller's session and version with
 * that set, then writes both to the confirmation file, which must not exist yet. The last test
 * sends requests through the command dispatcher, where malformed arguments are turned down even
 * though the start was an ordinary one.
 */
#include "update_service/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "fake_app.h"
#include "support/update_channel.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Args = std::vector<std::string>;

// Each option is searched on its own, and the argument right after its first match is the value,
// even if it is empty or looks like an option. In the case with option text as a value,
// --update-session at index 1 takes index 2, --update-version; the first --update-version is that
// same index 2 and takes index 3, again --update-version.
TEST(PendingStartupFromArgs, TakesTheValueAfterTheFirstOccurrenceOfEachOption) {
  const PendingUpdateStartup pending{"77-1700000000000", "0.1.2", "/tmp/s/startup-confirmed.txt"};
  struct Case {
    const char* label;
    Args args;
    std::optional<PendingUpdateStartup> expected;
  };
  // Bytes that are not UTF-8 matter only inside a value; in the program path or an unrelated
  // argument they are passed over. The first two cases must stay in front, because the checks
  // after the loop pick them by index.
  const Case cases[] = {
      {"plain start", {"app"}, std::nullopt},
      {"all three", {"app", "--update-session", "77-1700000000000", "--update-version", "0.1.2",
                     "--update-confirmation", "/tmp/s/startup-confirmed.txt"}, pending},
      {"any order among others", {"app", "--update-confirmation", "/tmp/s/startup-confirmed.txt", "-v",
                                  "--update-version", "0.1.2", "x", "--update-session", "77-1700000000000"}, pending},
      {"first occurrence counts", {"app", "--update-session", "77-1700000000000", "--update-session", "other",
                                   "--update-version", "0.1.2", "--update-confirmation", "/tmp/s/startup-confirmed.txt"},
       pending},
      {"two of three", {"app", "--update-session", "s", "--update-version", "0.1.2"}, std::nullopt},
      {"last without a value", {"app", "--update-session", "s", "--update-version", "0.1.2", "--update-confirmation"},
       std::nullopt},
      {"option text as a value", {"app", "--update-session", "--update-version", "--update-version", "0.1.2",
                                  "--update-confirmation", ""},
       PendingUpdateStartup{"--update-version", "--update-version", ""}},
      {"options are case-sensitive", {"app", "--Update-Session", "s", "--update-version", "0.1.2",
                                      "--update-confirmation", "c"}, std::nullopt},
      {"a value that is not UTF-8", {"app", "--update-session", "s\xFF", "--update-version", "0.1.2",
                                     "--update-confirmation", "c"}, std::nullopt},
      {"other arguments that are not UTF-8", {"app\xC3", "\xFF", "--update-session", "s", "--update-version", "0.1.2",
                                              "--update-confirmation", "c"},
       PendingUpdateStartup{"s", "0.1.2", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pending_startup_from_args(c.args), c.expected) << c.label;
  // The form handed to the command's caller carries session and version, but not the confirmation
  // path.
  EXPECT_EQ(pending_update_startup(cases[1].args), (PendingUpdateStartupDto{"77-1700000000000", "0.1.2"}));
  EXPECT_EQ(pending_update_startup(cases[0].args), std::nullopt);
}

TEST(ConfirmUpdateStartup, WritesSessionAndVersionOnceForItsOwnVersionOnly) {
  TempDir tmp;
  const fs::path file = tmp.path() / "startup-confirmed.txt";
  const Args args = {"app", "--update-session", "77-1", "--update-version", "0.1.2", "--update-confirmation",
                     file.string()};
  // The refusals come first, while the file does not exist yet, so that its absence afterwards
  // shows that none of them wrote anything.
  EXPECT_EQ(confirm_update_startup(Args{"app"}, "77-1", "0.1.2").error(),
            "The app was not started by an update transaction");
  EXPECT_EQ(confirm_update_startup(args, "77-2", "0.1.2").error(), "Update startup identity does not match this build");
  // One trailing blank is enough to refuse: the session is compared as it stands, without
  // trimming.
  EXPECT_EQ(confirm_update_startup(args, "77-1 ", "0.1.2").error(), "Update startup identity does not match this build");
  // The session matches here, but the command line names 0.1.2 and the build passed in is 0.1.3.
  EXPECT_EQ(confirm_update_startup(args, "77-1", "0.1.3").error(), "Update startup identity does not match this build");
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(confirm_update_startup(args, "77-1", "0.1.2").has_value());
  EXPECT_EQ(testing::read_bytes(file), "77-1:0.1.2");
  // The right identity does not help a second time: the file is only created, never replaced, so
  // the first content stands.
  EXPECT_EQ(confirm_update_startup(args, "77-1", "0.1.2").error(),
            "Refusing to overwrite " + file.string() + ": File exists");
  EXPECT_EQ(testing::read_bytes(file), "77-1:0.1.2");

  // The missing folder is not created on the way. The leading text is the same as for an existing
  // file; only the system's reason at the end tells the two apart.
  const Args missing_folder = {"app", "--update-session", "s", "--update-version", "0.1.2", "--update-confirmation",
                               (tmp.path() / "gone" / "c.txt").string()};
  EXPECT_EQ(confirm_update_startup(missing_folder, "s", "0.1.2").error(),
            "Refusing to overwrite " + (tmp.path() / "gone" / "c.txt").string() + ": No such file or directory");
}

// The test process was not started by the updater: the commands see its real command line.
TEST(UpdateStartupCommands, AnswerNullAndRefuseOnAnOrdinaryStart) {
  auto app = std::make_shared<testing::FakeApp>();
  std::vector<CommandOutcome> outcomes;
  for (const auto& [name, args] : {std::pair{"pending_update_startup", R"({})"},
                                   std::pair{"confirm_update_startup", R"({"sessionId":"1-2"})"},
                                   std::pair{"confirm_update_startup", R"({"sessionId":7})"},
                                   std::pair{"confirm_update_startup", R"({})"},
                                   std::pair{"download_and_install_update", R"({"expectedVersion":null})"}}) {
    ASSERT_TRUE(invoke_handler({.name = name, .args = Json::parse(args), .app = app,
                                .resolve = [&](CommandOutcome o) { outcomes.push_back(std::move(o)); }}));
    // Runs what the command queued before the next request is sent, so outcomes keeps the order of
    // the list above.
    app->queue.run_all();
  }
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(outcomes[0], CommandOutcome("null"));
  EXPECT_EQ(outcomes[1], CommandOutcome(std::unexpected(std::string("The app was not started by an update transaction"))));
  // The type of the argument is checked before the start is, so this text differs from the one for
  // session 1-2.
  EXPECT_EQ(outcomes[2].error(),
            "invalid args `sessionId` for command `confirm_update_startup`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(outcomes[3].error(), "invalid args `sessionId` for command `confirm_update_startup`: command "
                                 "confirm_update_startup missing required key sessionId");
  EXPECT_EQ(outcomes[4].error(), "invalid args `expectedVersion` for command `download_and_install_update`: invalid "
                                 "type: null, expected a string");
  EXPECT_TRUE(app->events.empty());
}

}  // namespace
}  // namespace nuvrel
