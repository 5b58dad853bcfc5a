/*
 * Checks redaction, which replaces addresses, ids, paths and player names with placeholders and
 * counts each kind. The cases fix the order of the work: tokens are replaced first, then names are
 * collected from the resulting texts by their marker phrases, and finally each name is replaced as
 * a whole word in all texts of the call. Several tests exist because these steps can disturb each
 * other, such as a name that equals the word inside a placeholder. The name finder is also tested
 * alone, since its order decides the order of replacement.
 */
#include "logcore/redact.h"

#include <gtest/gtest.h>

#include "logcore/patterns.h"

#include <string>
#include <vector>

namespace nuvrel {
namespace {

using Counts = std::map<std::string, std::uint64_t, std::less<>>;

constexpr RedactionOptions ALL{.ips = true, .uuids = true, .paths = true, .players = true};
// Switches left out keep their default, which is off; the "all off" row relies on that.
constexpr RedactionOptions NONE{};
constexpr RedactionOptions IPS{.ips = true};
constexpr RedactionOptions UUIDS{.uuids = true};
constexpr RedactionOptions PATHS{.paths = true};
constexpr RedactionOptions PLAYERS{.players = true};
// A path swallows the ids and addresses inside it, so they can be seen and counted there only with
// paths switched off.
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
  // Holds an address, a slash path, an id, a drive path and a name, so each single-switch row
  // shows both what is replaced and what is left. The line break ends the drive path before the
  // name.
  const std::string mixed = "a 1.2.3.4 /x/y " + U + " C:\\m\nSteve joined the game";
  // A name needs 3 to 16 characters and a marker phrase somewhere in the text; without one it
  // stays, as in the first row. Letters and digits next to a name make it part of a longer word,
  // but an underscore or a non-ASCII letter does not, although an underscore may be part of a
  // name.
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
    // Map equality compares the keys as well, so a kind that was not replaced must be absent and
    // not present with a count of 0.
    EXPECT_EQ(r.counts, c.counts) << c.label;
  }
}

TEST(RedactText, PlayersAreFoundInTheTokenPassOutput) {
  // The uuid is gone before names are searched, so "UUID of player <uuid>" names nobody.
  const RedactionResult r = redact_text("UUID of player " + U + " is here", ALL);
  // Searched in the raw text, the marker would yield "069a79f4", the id up to its first dash and a
  // valid name of 8 characters. After the token pass the marker is followed by "<", which cannot
  // begin a name.
  EXPECT_EQ(r.text, "UUID of player <uuid> is here");
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(r.counts, (Counts{{"uuid", 1}}));
  // A name found in the text is still replaced after a placeholder.
  EXPECT_EQ(redact_text("Setting user: Steve\n<ip>Steve", PLAYERS).text, "Setting user: <player>\n<ip><player>");
}

TEST(RedactText, PathsRunAcrossSpacesIntoWordsThatContinueThem) {
  struct Case {
    const char* label;
    std::string text;
    std::string out;
    // Every row yields paths and nothing else, so one number describes its counts. It also tells
    // one joined path from two adjacent ones.
    std::uint64_t paths;
  };
  // After a path stops at a single space, the next words are examined for a separator that
  // continues it. In "/home/jan van der/x y" the search reaches "der/x" two words on, but in the
  // next row "e/x", four words on, is too far. After an extension the search starts again from the
  // new end. A drive path continues at either slash, a slash path only at "/", and a word that
  // begins a drive path counts as a second path.
  const Case cases[] = {
      {"windows home with a space", "C:\\Users\\John Smith\\AppData\\Roaming\\.minecraft", "<path>", 1},
      {"unix home with a space", "/home/john smith/.minecraft/mods/a.jar", "<path>", 1},
      {"two paths, the word between kept", "Loaded /a/b.jar and /c/d.jar", "Loaded <path> and <path>", 2},
      {"third word continues", "/home/jan van der/x y", "<path> y", 1},
      {"fourth word is too far", "/home/a b c d e/x", "<path> b c d e/x", 1},
      {"again from the new end", "/home/john smith/x y/z", "<path>", 1},
      {"two spaces stop", "/home/john  smith/x", "<path>  smith/x", 1},
      {"a line break stops", "/home/john\nsmith/x", "<path>\nsmith/x", 1},
      {"no word across a line", "/home/john smith\nfoo/bar", "<path> smith\nfoo/bar", 1},
      {"word ends at another terminator", "\"C:\\Users\\John Smith\\x\", next", "\"<path>\", next", 1},
      {"slash continues a windows path", "C:\\Users\\John Smith/x", "<path>", 1},
      {"backslash does not continue a unix path", "/home/john smith\\x", "<path> smith\\x", 1},
      {"a word that begins a windows path", "/a/b D:\\x", "<path> <path>", 2},
      {"space at the end", "/a/b ", "<path> ", 1},
      {"values inside the continued words", "/srv/my world/" + U + "/10.0.0.1/x", "<path>", 1},
  };
  for (const Case& c : cases) {
    const RedactionResult r = redact_text(c.text, ALL);
    EXPECT_EQ(r.text, c.out) << c.label;
    // In the last row an id and an address lie inside the joined words; requiring "path" as the
    // sole key shows that they were not counted separately.
    EXPECT_EQ(r.counts, (Counts{{"path", c.paths}})) << c.label;
  }
  // Redaction only: the normaliser and so the fingerprints keep the path at the space.
  EXPECT_EQ(normalize_message("/home/john smith/x"), "<path> smith/x");
}

TEST(RedactText, PlayerNamesLeaveThePlaceholdersWhole) {
  struct Case {
    const char* label;
    std::string text;
    std::string out;
    Counts counts;
  };
  // "path", "uuid" and "player" stand as whole words between the angle brackets of a placeholder,
  // so a plain word replacement would turn "<path>" into "<<player>>". In the last row the name
  // "player" is applied after another name has already left placeholders, which must stay intact;
  // the four counts are two names on the marker lines and two on the last line.
  const Case cases[] = {
      {"a player called path", "Setting user: path\nLoading /a/b as path",
       "Setting user: <player>\nLoading <path> as <player>", {{"path", 1}, {"player", 2}}},
      {"a player called uuid", "UUID of player uuid is " + U, "UUID of player <player> is <uuid>",
       {{"player", 1}, {"uuid", 1}}},
      {"a player called player after another name", "Setting user: Steve\nSetting user: player\nplayer met Steve",
       "Setting user: <player>\nSetting user: <player>\n<player> met <player>", {{"player", 4}}},
  };
  for (const Case& c : cases) {
    const RedactionResult r = redact_text(c.text, ALL);
    EXPECT_EQ(r.text, c.out) << c.label;
    EXPECT_EQ(r.counts, c.counts) << c.label;
  }
}

TEST(RedactTexts, ANameFoundInOneTextIsReplacedInAll) {
  // Needs a variable of its own: `texts` holds views, and a view of the joined temporary would
  // dangle after the statement.
  const std::string uuid_line = "UUID of player Steve is " + U;
  // The first text has no marker; its name is known from the second text, which comes later. So
  // names must be collected from all texts before the first one is finished.
  const std::vector<std::string_view> texts = {"Steve crashed", uuid_line, "Setting user: Alex\nAlex and Steve",
                                               "nobody here"};
  const std::vector<RedactionResult> all = redact_texts(texts, ALL);
  // ASSERT, because the lines below index the result and would read past its end if it were
  // shorter. Results stand in the order of the inputs.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].text, "<player> crashed");
  EXPECT_EQ(all[0].counts, (Counts{{"player", 1}}));
  EXPECT_EQ(all[1].text, "UUID of player <player> is <uuid>");
  EXPECT_EQ(all[1].counts, (Counts{{"player", 1}, {"uuid", 1}}));
  EXPECT_EQ(all[2].text, "Setting user: <player>\n<player> and <player>");
  // Counts belong to the single text: one name occurs twice here and the name found in the second
  // text once.
  EXPECT_EQ(all[2].counts, (Counts{{"player", 3}}));
  EXPECT_EQ(all[3].text, "nobody here");
  EXPECT_TRUE(all[3].counts.empty());

  // Without the player switch each text is redacted on its own.
  const std::vector<RedactionResult> no_players = redact_texts(texts, UUIDS);
  // With no names to share, handling the texts together must give the same as handling each alone.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(no_players[i].text, redact_text(texts[i], UUIDS).text) << i;
    EXPECT_EQ(no_players[i].counts, redact_text(texts[i], UUIDS).counts) << i;
  }
  EXPECT_TRUE(redact_texts({}, ALL).empty());
}

// Names go in their order of discovery, each over the text the names before it left: "ab_" is a whole word
// in "ab_cde" only once "cde" has become "<player>". Only the exact case is replaced.
TEST(RedactTexts, NamesApplyInDiscoveryOrderEachOnWhatTheOnesBeforeLeft) {
  // Earlier texts may supply the markers; only the last text of a row is compared.
  struct Case {
    const char* label;
    std::vector<std::string_view> texts;
    std::string_view last_out;
  };
  // In the first row "cde" goes first and leaves "ab_<player>"; "ab_" is now followed by "<", so
  // it is whole and goes too. In the second row "ab_" is tried while "cde" still follows it and
  // fails, and it is not tried again after "cde" has been replaced.
  const std::vector<Case> cases = {
      {"later name whole once the earlier is replaced", {"Setting user: cde\nSetting user: ab_", "ab_cde"},
       "<player><player>"},
      {"earlier name not whole, later one replaced", {"Setting user: ab_\nSetting user: cde", "ab_cde"},
       "ab_<player>"},
      {"other cases kept", {"Setting user: Steve", "steve, STEVE and Steve"}, "steve, STEVE and <player>"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_texts(c.texts, PLAYERS).back().text, c.last_out) << c.label;
}

TEST(RedactTexts, ManyNamesEachReplacedWhereItStands) {
  std::string roster;
  // The names p1000 to p1299 have equal length and differ in their last digits, so a match has to
  // compare the whole name.
  for (int n = 0; n < 300; ++n) roster += "Setting user: p" + std::to_string(1000 + n) + "\n";
  std::vector<std::string> lines;
  // Pairs p1000 with p1299, then p1007 with p1292 and so on. The two names of a line differ, as n
  // = 299 - n has no whole solution, and all of them are in the roster.
  for (int n = 0; n < 300; n += 7) lines.push_back("<p" + std::to_string(1000 + n) + "> hi p" + std::to_string(1299 - n));
  std::vector<std::string_view> texts = {roster};
  // The views are taken after `lines` is complete; adding more strings later could move them and
  // leave the views dangling.
  texts.insert(texts.end(), lines.begin(), lines.end());
  const std::vector<RedactionResult> all = redact_texts(texts, PLAYERS);
  EXPECT_EQ(all[0].counts, (Counts{{"player", 300}}));
  for (std::size_t i = 1; i < all.size(); ++i) {
    // The outer angle brackets come from the input, where they enclose the name as in a chat line,
    // and the inner ones from the placeholder.
    EXPECT_EQ(all[i].text, "<<player>> hi <player>") << lines[i - 1];
    EXPECT_EQ(all[i].counts, (Counts{{"player", 2}})) << lines[i - 1];
  }
}

// The order matters beyond this test, because redaction applies the names in the order in which
// they are found.
TEST(FindPlayerNames, CollectsMarkerNamesInDiscoveryOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* label;
    std::string text;
    Names names;
  };
  // Names are grouped by marker kind and follow the text only within a kind: user settings, then
  // ids, joins and leaves. So "Carl" and "Zed_1" precede "Bob", who opens the text, and his later
  // leave adds nothing. Markers match in any case, but names keep theirs, and two spellings are
  // two names. A run of 17 characters is dropped and not cut to 16, and a run ended by a non-ASCII
  // letter is judged by what came before it, here one character.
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
