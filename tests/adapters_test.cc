/*
 * Checks how the loader and the Minecraft version are detected in log text, through fixed cases,
 * the limit on lines read, and very long lines. The last of these are compared with a deliberately
 * simple second reader in this file, which folds the whole line and searches it once per word and
 * marker. Both readers must give the same loader and version for each generated line, so a change
 * to the detection rules has to be made in both.
 */
#include "logcore/adapters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

// Loader and version are found independently: a later line cannot replace the loader but can still
// supply the version. The version starts at the first "1." after a marker, wherever that is, so
// "minecraft 11.2" skips one digit and gives "1.2".
TEST(LoaderAndVersion, WorkedCases) {
  struct Case {
    const char* label;
    std::string text;
    Loader loader;
    std::optional<std::string> version;
  };
  const auto N = std::nullopt;
  const Case cases[] = {
      {"fabric", "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.0", Loader::fabric,
       "1.20.1"},
      {"vanilla server", "[12:00:00] [Server thread/INFO]: Starting minecraft server version 1.20.4",
       Loader::vanilla, "1.20.4"},
      {"for mc", "Forge mod loading, version 47.2.0, for MC 1.20.1 with MCP 20230612", Loader::forge, "1.20.1"},
      {"neoforge before forge", "NeoForge 20.4", Loader::neoforge, N},
      {"quilt before fabric", "Quilt Loader and Fabric Loader", Loader::quilt, N},
      {"first loader stays", "forge here\nStarting minecraft server version 1.20.1", Loader::forge, "1.20.1"},
      {"no 1.", "minecraft 2.0", Loader::none, N},
      {"trailing dot only", "minecraft 1.", Loader::none, N},
      {"1.x", "minecraft 1.x", Loader::none, N},
      {"trailing dot removed", "minecraft 1.20.1.", Loader::none, "1.20.1"},
      {"inside a longer number", "minecraft 11.2", Loader::none, "1.2"},
      {"next occurrence tried", "minecraft 1. then minecraft 1.19.2", Loader::none, "1.19.2"},
      {"rest shorter than two bytes", "minecraft 1", Loader::none, N},
      {"empty", "", Loader::none, N},
  };
  for (const Case& c : cases) {
    LoaderAndVersion r = detect_loader_and_version(c.text);
    EXPECT_EQ(r.loader, c.loader) << c.label;
    EXPECT_EQ(r.mc_version, c.version) << c.label;
  }
}

TEST(LoaderAndVersion, ReadsAtMostTwoThousandLines) {
  std::string text(2000, '\n');
  EXPECT_EQ(detect_loader_and_version(text + "fabric loader\n").loader, Loader::none);
  text.pop_back();
  EXPECT_EQ(detect_loader_and_version(text + "fabric loader\n").loader, Loader::fabric);
}

TEST(LoaderAndVersion, ALineOfAnyLengthOrShape) {
  // Markers and words past the first fold window of a long line.
  const std::string filler(200'000, 'x');
  LoaderAndVersion r = detect_loader_and_version(filler + " Minecraft 1.20.4 " + filler + " NeoForge\n");
  EXPECT_EQ(r.loader, Loader::neoforge);
  EXPECT_EQ(r.mc_version, "1.20.4");
  // Millions of markers with no version after them, or each with a "1." that makes none: one pass each.
  std::string markers;
  for (int i = 0; i < 400'000; ++i) markers += "minecraft ";
  // Each marker on the second line finds the same final "1.", which gives no version, so the third
  // line decides. Searching onward anew from each of the 400,000 markers would make this run
  // extremely slow.
  r = detect_loader_and_version(markers + "\n" + markers + "1.\nfor MC 1.19.2");
  EXPECT_EQ(r.mc_version, "1.19.2");
  EXPECT_EQ(detect_loader_and_version(markers + "1" + std::string(1'000'000, '.') + " minecraft 1.7.10").mc_version,
            "1.7.10");
}

// The detection on one line, with the line folded whole and each word and marker searched on its own.
LoaderAndVersion whole_line_reading(const std::string& line) {
  // The first word found wins, wherever it stands in the line. "neoforge" must come before
  // "forge", which it contains.
  const std::pair<std::string, Loader> words[] = {
      {"quilt loader", Loader::quilt}, {"fabric loader", Loader::fabric},
      {"neoforge", Loader::neoforge},  {"forge", Loader::forge},
      {"starting minecraft server version", Loader::vanilla}, {"starting minecraft version", Loader::vanilla}};
  // Marker order outranks position: "Minecraft 1.7.10 For MC 1.19.2" gives 1.19.2, because "for mc
  // " is tried over the whole line before "minecraft ".
  const std::string markers[] = {"starting minecraft server version ", "starting minecraft version ", "for mc ",
                                 "for minecraft ", "minecraft "};
  // Offsets found in this copy are used on the original line, so folding must keep each byte in
  // its place.
  const std::string folded = ascii_lowercase(line);
  LoaderAndVersion out;
  for (const auto& [word, loader] : words) {
    if (folded.find(word) != std::string::npos) {
      out.loader = loader;
      break;
    }
  }
  for (const std::string& marker : markers) {
    for (std::size_t at = folded.find(marker); at != std::string::npos && !out.mc_version;
         at = folded.find(marker, at + 1)) {
      const std::size_t one = line.find("1.", at + marker.size());
      // With no "1." after this marker there is none after a later one either, so the search for
      // this marker ends.
      if (one == std::string::npos || line.size() - (at + marker.size()) < 2) break;
      std::size_t end = one;
      while (end < line.size() && (is_ascii_digit(line[end]) || line[end] == '.')) ++end;
      while (end > one && line[end - 1] == '.') --end;
      // Three characters are the least that hold "1." and a digit. "1.20.1." is trimmed to
      // "1.20.1" and passes; "1.x" stops at "1.", is trimmed to "1" and fails, and the next
      // occurrence is tried.
      if (end - one >= 3) out.mc_version = line.substr(one, end - one);
    }
    if (out.mc_version) break;
  }
  return out;
}

TEST(LoaderAndVersion, LongLinesReadAsIfFoldedWhole) {
  // Words and markers, in any letter case, placed across the boundaries of the windows a long line is
  // folded in, with and without versions after them.
  const std::vector<std::string> pieces = {"Quilt Loader", "FABRIC LOADER", "NeoForge", "forge",
                                           "Starting Minecraft server version 1.20.1",
                                           "starting minecraft version 1.", "For MC 1.19.2", "for minecraft 1.x",
                                           "Minecraft 1.7.10", "minecraft ", "1.21", " "};
  // A fixed seed, so that a failing line can be produced again.
  std::mt19937 random(7);
  for (int n = 0; n < 300; ++n) {
    std::string line(std::uniform_int_distribution<std::size_t>(0, 200'000)(random), 'x');
    const int placed = std::uniform_int_distribution<int>(0, 4)(random);
    for (int p = 0; p < placed; ++p) {
      const std::string& piece = pieces[random() % pieces.size()];
      // Near a multiple of 64 KiB, where windows meet, or anywhere.
      std::size_t at = random() % 2 ? (random() % 4) * 65536 + random() % 80 - 40 : random() % (line.size() + 1);
      // Near multiple 0 the offset can fall below zero and wrap to a huge unsigned value; this
      // brings it back to the end of the line.
      at = std::min(at, line.size());
      // Overwrites rather than inserts, so later pieces can cut earlier ones apart. At the end of
      // the line the piece is appended whole and the line grows.
      line.replace(at, std::min(piece.size(), line.size() - at), piece);
    }
    const LoaderAndVersion got = detect_loader_and_version(line);
    const LoaderAndVersion want = whole_line_reading(line);
    ASSERT_EQ(got.loader, want.loader) << "line " << n;
    ASSERT_EQ(got.mc_version, want.mc_version) << "line " << n;
  }
}

TEST(LoaderAndVersion, TextsOfTheLoaders) {
  EXPECT_EQ(loader_text(Loader::neoforge), "neoforge");
  // No loader gives no text at all, not an empty one.
  EXPECT_EQ(loader_text(Loader::none), std::nullopt);
}

}  // namespace
}  // namespace nuvrel
