#include "logcore/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel {
namespace {

using Counts = std::map<std::string, std::uint64_t, std::less<>>;

constexpr RedactionOptions ALL{.ips = true, .uuids = true, .paths = true, .players = true};
constexpr RedactionOptions NONE{};
constexpr RedactionOptions IPS{.ips = true};
constexpr RedactionOptions UUIDS{.uuids = true};
constexpr RedactionOptions PATHS{.paths = true};
constexpr RedactionOptions PLAYERS{.players = true};
constexpr RedactionOptions NO_PATHS{.ips = true, .uuids = true, .paths = false, .players = true};

const std::string U = "069a79f4-44e9-4726-a5be-fad4b9a6ad5a";

TEST(RedactText, ReplacesSwitchedKindsAndCountsThem) {
  struct Case {
    const char* label;
    std::string text;
    RedactionOptions options;
    std::string out;
    Counts counts;
  };
  const std::string mixed = "a 1.2.3.4 /x/y " + U + " C:\\m\nSteve joined the game";
  const Case cases[] = {
      {"address, no marker names Steve", "Connecting to 192.168.1.20:25565 as Steve", ALL,
       "Connecting to <ip>:25565 as Steve", {{"ip", 1}}},
      {"uuid and player", "UUID of player Steve is " + U + "\nSteve joined the game", ALL,
       "UUID of player <player> is <uuid>\n<player> joined the game", {{"player", 2}, {"uuid", 1}}},
      {"whole words only", "Setting user: Dev\nDev and Developer met Dev.", ALL,
       "Setting user: <player>\n<player> and Developer met <player>.", {{"player", 3}}},
      {"underscore is a boundary", "Setting user: Steve\nSteve_2 left", ALL, "Setting user: <player>\n<player>_2 left",
       {{"player", 2}}},
      {"non-ascii letter is a boundary", "Setting user: Max\nMaxé Max Müller Maxi", ALL,
       "Setting user: <player>\n<player>é <player> Müller Maxi", {{"player", 3}}},
      {"name too short", "Al joined the game", ALL, "Al joined the game", {}},
      {"name too long", "Abcdefghijklmnopq joined the game", ALL, "Abcdefghijklmnopq joined the game", {}},
      {"uuid after a letter", "x" + U, ALL, "x" + U, {}},
      {"uuid after a digit", "7" + U, ALL, "7" + U, {}},
      {"uuid after space, slash, dash, underscore", " " + U + "/" + U + "-" + U + "_" + U, UUIDS,
       " <uuid>/<uuid>-<uuid>_<uuid>", {{"uuid", 4}}},
      {"uuid inside a path", "/data/" + U + "/x", ALL, "<path>", {{"path", 1}}},
      {"uuid inside a path, paths off", "/data/" + U + "/x", NO_PATHS, "/data/<uuid>/x", {{"uuid", 1}}},
      {"address inside a windows path, paths off", "C:\\srv\\10.0.0.1\\x", NO_PATHS, "C:\\srv\\<ip>\\x",
       {{"ip", 1}}},
      {"two paths", "from C:\\a\\b.jar, and /home/u/x)", PATHS, "from <path>, and <path>)", {{"path", 2}}},
      {"one-slash path kept", "in /tmp now", ALL, "in /tmp now", {}},
      {"all off", mixed, NONE, mixed, {}},
      {"ips only", mixed, IPS, "a <ip> /x/y " + U + " C:\\m\nSteve joined the game", {{"ip", 1}}},
      {"uuids only", mixed, UUIDS, "a 1.2.3.4 /x/y <uuid> C:\\m\nSteve joined the game", {{"uuid", 1}}},
      {"paths only", mixed, PATHS, "a 1.2.3.4 <path> " + U + " <path>\nSteve joined the game", {{"path", 2}}},
      {"players only", mixed, PLAYERS, "a 1.2.3.4 /x/y " + U + " C:\\m\n<player> joined the game",
       {{"player", 1}}},
      {"empty", "", ALL, "", {}},
  };
  for (const Case& c : cases) {
    const RedactionResult r = redact_text(c.text, c.options);
    EXPECT_EQ(r.text, c.out) << c.label;
    EXPECT_EQ(r.counts, c.counts) << c.label;
  }
}

TEST(RedactText, PlayersAreFoundInTheTokenPassOutput) {
  // The uuid is gone before names are searched, so "UUID of player <uuid>" names nobody.
  const RedactionResult r = redact_text("UUID of player " + U + " is here", ALL);
  EXPECT_EQ(r.text, "UUID of player <uuid> is here");
  EXPECT_EQ(r.counts, (Counts{{"uuid", 1}}));
  // A name found in the text is still replaced after a placeholder.
  EXPECT_EQ(redact_text("Setting user: Steve\n<ip>Steve", PLAYERS).text, "Setting user: <player>\n<ip><player>");
}

TEST(FindPlayerNames, CollectsMarkerNamesInDiscoveryOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* label;
    std::string text;
    Names names;
  };
  const Case cases[] = {
      {"marker kinds in order",
       "Bob joined the game\nsetting user: Carl\nUUID of player Dave is x\nEve left the game\nBob left the game\n"
       "SETTING USER: Zed_1",
       {"Carl", "Zed_1", "Dave", "Bob", "Eve"}},
      {"every marker occurrence", "Setting user: Ann Setting user: Ben", {"Ann", "Ben"}},
      {"first join per line only", "Abc joined the game, Def joined the game", {"Abc"}},
      {"join then leave in one line", "Abc left the game; Def joined the game", {"Def", "Abc"}},
      {"header before the name", "[12:00] [Server thread/INFO]: Steve joined the game\r\n", {"Steve"}},
      {"case kept", "UUID OF PLAYER sTeVe is", {"sTeVe"}},
      {"name stops at non-ascii", "Setting user: Jörg", {}},
      {"lengths 3 and 16", "Setting user: Abc\nSetting user: Abcdefghijklmnop", {"Abc", "Abcdefghijklmnop"}},
      {"lengths 2 and 17", "Setting user: Ab\nSetting user: Abcdefghijklmnopq", {}},
      {"marker at the end", "setting user: ", {}},
      {"join at line start", " joined the game", {}},
      {"distinct", "Setting user: Steve\nSteve joined the game\nSteve left the game", {"Steve"}},
      {"case-sensitive distinct", "Setting user: Steve\nsteve joined the game", {"Steve", "steve"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_player_names(c.text), c.names) << c.label;
}

}  // namespace
}  // namespace nuvrel
