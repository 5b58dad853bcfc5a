#include "logcore/adapters.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvrel {
namespace {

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
  r = detect_loader_and_version(markers + "\n" + markers + "1.\nfor MC 1.19.2");
  EXPECT_EQ(r.mc_version, "1.19.2");
  EXPECT_EQ(detect_loader_and_version(markers + "1" + std::string(1'000'000, '.') + " minecraft 1.7.10").mc_version,
            "1.7.10");
}

TEST(LoaderAndVersion, TextsOfTheLoaders) {
  EXPECT_EQ(loader_text(Loader::neoforge), "neoforge");
  EXPECT_EQ(loader_text(Loader::none), std::nullopt);
}

}  // namespace
}  // namespace nuvrel
