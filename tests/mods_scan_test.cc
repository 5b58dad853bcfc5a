/*
 * Checks how mod metadata texts and whole folders of jars are turned into a list of mods, a
 * package index and warnings. The first tests hand literal text straight to the readers and
 * compare the optional result. The later ones write real jars into a temporary folder through the
 * fixture, run `scan_mods` on it and compare mods, warnings and index lookups. Some scans run both
 * without an executor and on a pool of three workers, and must give the same result either way.
 * The last groups feed in deep nesting, damaged archives, FIFOs and very long folder names, where
 * one bad jar must neither stop the scan nor cost much memory.
 */
#include "logcore/mods_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "logcore/executor.h"
#include "logcore/paths.h"
#include "support/fifo.h"
#include "support/peak_memory.h"
#include "support/zip_writer.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using test_zip::Item;
// Converts to an empty optional of any type, so one name serves in the tables both for a missing
// field of a mod and for a text that yields no mod at all.
const auto N = std::nullopt;

// Builds an expected value in the order the tables read best. `file` stays empty by default
// because the text readers are given no path; a mod found by a folder scan carries its jar's file
// name there.
ModInfo mod(std::string id, std::optional<std::string> display, std::optional<std::string> version, Loader loader,
            std::optional<std::string> file = std::nullopt) {
  return ModInfo{.id = std::move(id), .display = display, .version = version, .file = file, .loader = loader};
}

// The id decides whether there is a mod at all: without a string `modId` the result is empty,
// while a display name or version of another type is merely left out.
TEST(ModsToml, ReadsTheFirstModTable) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<ModInfo> expected;
  };
  // The reader looks at the first table alone. When that one lacks `modId`, a valid second table
  // does not rescue the text. Values are taken as written: an id of one space stays a space, and
  // `${file.jarVersion}` is not filled in. A repeated key or a syntax error loses the whole text,
  // even where a usable id came before it.
  const Case cases[] = {
      {"full", "[[mods]]\nmodId = \"examplemod\"\ndisplayName = \"Example Mod\"\nversion = \"1.2.3\"\n",
       mod("examplemod", "Example Mod", "1.2.3", Loader::forge)},
      {"placeholder kept", "[[mods]]\nmodId = \"x\"\nversion = \"${file.jarVersion}\"\n",
       mod("x", N, "${file.jarVersion}", Loader::forge)},
      {"only modId", "[[mods]]\nmodId = \"x\"\n", mod("x", N, N, Loader::forge)},
      {"empty and untrimmed id", "[[mods]]\nmodId = \" \"\n", mod(" ", N, N, Loader::forge)},
      {"non-string display and version", "[[mods]]\nmodId = \"x\"\ndisplayName = 3\nversion = { a = 1 }\n",
       mod("x", N, N, Loader::forge)},
      {"second table ignored", "[[mods]]\nmodId = \"first\"\n[[mods]]\nmodId = \"second\"\n",
       mod("first", N, N, Loader::forge)},
      {"inline array", "mods = [{ modId = \"x\" }]\n", mod("x", N, N, Loader::forge)},
      {"first table lacks modId", "[[mods]]\ndisplayName = \"x\"\n[[mods]]\nmodId = \"second\"\n", N},
      {"modId not a string", "[[mods]]\nmodId = 5\n", N},
      {"empty array", "mods = []\n", N},
      {"not an array", "mods = \"x\"\n", N},
      {"element not a table", "mods = [\"x\"]\n", N},
      {"no mods key", "modId = \"x\"\n", N},
      {"malformed", "[[mods]\nmodId = \"x\"\n", N},
      {"repeated key", "[[mods]]\nmodId = \"a\"\nmodId = \"b\"\n", N},
      {"empty", "", N},
  };
  for (const Case& c : cases) EXPECT_EQ(read_mods_toml(c.text, Loader::forge), c.expected) << c.label;
  // The loader in the result is the caller's argument, since both loaders share this table format
  // and the text does not tell them apart.
  EXPECT_EQ(read_mods_toml("[[mods]]\nmodId = \"x\"\n", Loader::neoforge), mod("x", N, N, Loader::neoforge));
}

// n copies of `piece` joined by `separator`.
std::string repeated(std::string_view piece, std::size_t n, std::string_view separator = "") {
  // The separator goes between copies only: "a" three times with "." gives "a.a.a", and n = 0
  // gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += piece;
  }
  return out;
}

// The limit is tested from both sides for each way TOML can nest, so a change that shifts a count
// by one fails here.
TEST(ModsToml, NestingDeeperThan64LevelsCountsAsNoMetadata) {
  // Appended after the nested part in most cases. The id is then there to be found, so an empty
  // result can only come from what stands before it.
  const std::string mods = "[[mods]]\nmodId = \"x\"\n";
  auto header = [](std::size_t n) { return "[" + repeated("a", n, ".") + "]\nk = 1\n"; };
  // The last component is the key that holds the value, so n components make n - 1 tables:
  // dotted(65) makes 64 and is read, dotted(66) makes 65 and is not.
  auto dotted = [](std::size_t n) { return repeated("a", n, " . ") + " = 1\n"; };
  auto arrays = [](std::size_t n) { return "v = " + repeated("[", n) + repeated("]", n) + "\n"; };
  // The innermost `{}` is a level of its own, hence n - 1 wrappers around it. For n = 3 the text
  // is `v = {a = {a = {}}}`.
  auto tables = [](std::size_t n) { return "v = " + repeated("{a = ", n - 1) + "{}" + repeated("}", n - 1) + "\n"; };
  struct Case {
    const char* label;
    std::string text;
    bool read;
  };
  // Depths add up across constructs. A header of 60 components followed by dotted(6), which makes
  // 5 more tables, reaches 65 and is refused. In the inline case the outer table and the 64 tables
  // of its dotted key are already 65 before the empty array is counted. Brackets and dots inside
  // strings, quoted keys and comments must not count, and an escaped quote must not end its string
  // early, or the brackets after it would be taken for nesting.
  const Case cases[] = {
      {"header of 64 components", header(64) + mods, true},
      {"header of 65 components", header(65) + mods, false},
      {"array-of-tables header counts its array", "[[" + repeated("a", 64, ".") + "]]\n" + mods, false},
      {"dotted key making 64 tables", dotted(65) + mods, true},
      {"dotted key making 65 tables", dotted(66) + mods, false},
      {"dotted key below a header adds up", "[" + repeated("a", 60, ".") + "]\n" + dotted(6) + mods, false},
      {"64 levels of arrays", arrays(64) + mods, true},
      {"65 levels of arrays", arrays(65) + mods, false},
      {"64 levels of inline tables", tables(64) + mods, true},
      {"65 levels of inline tables", tables(65) + mods, false},
      {"dotted keys inside inline tables", "v = {" + repeated("a", 65, ".") + " = []}\n" + mods, false},
      {"50,000 header components", header(50000) + mods, false},
      {"100,000 unclosed arrays", "v = " + repeated("[", 100000), false},
      {"brackets and dots in strings",
       "s = \"" + repeated("[{.", 100) + "\"\nt = '''" + repeated("[", 100) + "'''\n\"" + repeated(".", 100) +
           "\" = 1\n" + mods,
       true},
      {"escaped quote in a string", "s = \"\\\" [[[[\"\n" + mods, true},
      {"brackets in comments", "# " + repeated("[", 100) + "\n" + mods, true},
  };
  // Only presence is compared: with the id fixed in `mods`, the question here is whether the text
  // was accepted.
  for (const Case& c : cases) EXPECT_EQ(read_mods_toml(c.text, Loader::forge).has_value(), c.read) << c.label;
}

TEST(ModJson, ReadsFabricAndQuiltMetadata) {
  // Far beyond the limit but well-formed, so the refusal is due to depth and not to a syntax
  // error.
  const std::string deep = "{\"id\": \"x\", \"deep\": " + std::string(10000, '[') + std::string(10000, ']') + "}";
  // The top-level object is the first level.
  auto nested = [](std::size_t arrays) {
    // The object adds one level to the arrays: nested(63) is 64 levels deep and is read,
    // nested(64) is 65 and is not.
    return "{\"id\": \"x\", \"d\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  struct Case {
    const char* label;
    bool quilt;
    std::string text;
    std::optional<ModInfo> expected;
  };
  // Unlike in TOML, a repeated key is no error here, and the last value wins: ids "a" then "b"
  // give "b". Quilt keeps id and version under `quilt_loader` and the name one level further down
  // in `metadata`, so a name at the top level is not picked up, and a `metadata` of the wrong type
  // costs the name but not the mod.
  const Case cases[] = {
      {"fabric full", false, R"({"id": "fab", "name": "Fab Mod", "version": "2.0"})",
       mod("fab", "Fab Mod", "2.0", Loader::fabric)},
      {"fabric empty id", false, R"({"id": ""})", mod("", N, N, Loader::fabric)},
      {"fabric non-string name", false, R"({"id": "x", "name": 1, "version": null})", mod("x", N, N, Loader::fabric)},
      {"fabric repeated key", false, R"({"id": "a", "id": "b"})", mod("b", N, N, Loader::fabric)},
      {"fabric id not a string", false, R"({"id": 7})", N},
      {"fabric no id", false, R"({"name": "x"})", N},
      {"fabric top-level array", false, R"([{"id": "x"}])", N},
      {"fabric malformed", false, R"({"id": "x",})", N},
      {"fabric nested too deeply", false, deep, N},
      {"fabric nested 64 levels", false, nested(63), mod("x", N, N, Loader::fabric)},
      {"fabric nested 65 levels", false, nested(64), N},
      {"quilt full", true, R"({"quilt_loader": {"id": "q", "version": "3", "metadata": {"name": "Q"}}})",
       mod("q", "Q", "3", Loader::quilt)},
      {"quilt without metadata", true, R"({"quilt_loader": {"id": "q"}})", mod("q", N, N, Loader::quilt)},
      {"quilt metadata not an object", true, R"({"quilt_loader": {"id": "q", "metadata": "Q"}})",
       mod("q", N, N, Loader::quilt)},
      {"quilt top-level name ignored", true, R"({"name": "T", "quilt_loader": {"id": "q"}})",
       mod("q", N, N, Loader::quilt)},
      {"quilt no quilt_loader", true, R"({"id": "q"})", N},
      {"quilt quilt_loader not an object", true, R"({"quilt_loader": "q"})", N},
      {"quilt id not a string", true, R"({"quilt_loader": {"id": ["q"]}})", N},
      {"quilt malformed", true, R"({"quilt_loader": {"id": "q"})", N},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.quilt ? read_quilt_mod_json(c.text) : read_fabric_mod_json(c.text), c.expected) << c.label;
}

// These texts are read line by line rather than as full YAML, which is why indentation alone is
// enough to rule a line out.
TEST(PluginYml, ReadsUnindentedNameAndVersionLines) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<ModInfo> expected;
  };
  // Double quotes are stripped first and apostrophes second, once each. So `"'x'"` loses both
  // pairs and gives x, while `'"x"'` keeps its double quotes, because they were not outermost when
  // their turn came. Spaces inside the quotes survive. The line splits at its first colon, which
  // keeps `a:b` whole as a value. A `name:` with nothing after it still yields a mod, with an
  // empty id.
  const Case cases[] = {
      {"plain", "name: MyPlugin\nversion: 1.0\nmain: a.b.C\n", mod("MyPlugin", N, "1.0", Loader::none)},
      {"apostrophes", "name: 'My Plugin'\n", mod("My Plugin", N, N, Loader::none)},
      {"double quotes", "name: \"My Plugin\"\n", mod("My Plugin", N, N, Loader::none)},
      {"quotes then apostrophes", "name: \"'x'\"\n", mod("x", N, N, Loader::none)},
      {"apostrophes protect quotes", "name: '\"x\"'\n", mod("\"x\"", N, N, Loader::none)},
      {"no trim after stripping", "name: ' x '\n", mod(" x ", N, N, Loader::none)},
      {"indented lines ignored", "  name: x\n\tname: y\nname: z\n", mod("z", N, N, Loader::none)},
      {"empty value", "name:\nversion: 2\n", mod("", N, "2", Loader::none)},
      {"first line wins", "name: a\nname: b\nversion: 1\nversion: 2\n", mod("a", N, "1", Loader::none)},
      {"key trimmed", "name : x\n", mod("x", N, N, Loader::none)},
      {"crlf", "name: x\r\nversion: 1\r\n", mod("x", N, "1", Loader::none)},
      {"value with colon", "name: a:b\n", mod("a:b", N, N, Loader::none)},
      {"only indented name", "  name: x\n", N},
      {"other keys", "Name: x\nnames: y\n", N},
      {"no colon", "name x\n", N},
      {"empty", "", N},
  };
  for (const Case& c : cases) EXPECT_EQ(read_plugin_yml(c.text), c.expected) << c.label;
}

TEST(JarFile, ExtensionJarInAnyCase) {
  struct Case {
    const char* path;
    bool jar;
  };
  // A leading dot alone starts a hidden file's name, not an extension, so ".jar" is no jar, while
  // "..jar" has a stem of one dot and is. The name need not be valid UTF-8, and a trailing slash
  // leaves no file name to look at.
  const Case cases[] = {
      {"a.jar", true}, {"a.JAR", true}, {"a.Jar", true},   {"dir/x.b.jar", true}, {"\xFF.jar", true},
      {"..jar", true}, {".jar", false}, {"a.zip", false},  {"a.jar.zip", false},  {"a.jarx", false},
      {"jar", false},  {"a.", false},   {"x.jar/", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_jar_file(c.path), c.jar) << c.path;
}

// ---- Scanning a folder -------------------------------------------------------------------------------------

std::string toml_mod(const std::string& id) { return "[[mods]]\nmodId = \"" + id + "\"\nversion = \"1\"\n"; }
// The texts differ on purpose: this one has a name and no version, `toml_mod` a version and no
// name, so a comparison also shows which metadata was used. The id is pasted in unescaped and must
// hold no quote or backslash.
std::string fabric_mod(const std::string& id) { return R"({"id": ")" + id + R"(", "name": "F"})"; }

// The remaining fields of `Item` keep their defaults; a case that needs another method, flag or
// checksum builds its `Item` directly.
Item meta(std::string name, std::string text) { return Item{.name = std::move(name), .data = std::move(text)}; }
// Four bytes are enough for a class here, because the expected packages follow from the entry's
// name and not from its content.
Item cls(std::string name) { return Item{.name = std::move(name), .data = "\xCA\xFE\xBA\xBE"}; }

// Gives each test a folder of its own, named after the test, so tests running at the same time in
// separate processes do not see each other's jars.
class ModsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nuvrel_mods_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was killed never reached `TearDown`; its leftover jars would turn up in this
    // scan.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps zip bytes unchanged. The stream is a temporary, so the file is flushed and
    // closed at the end of this statement, before a scan can open it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void jar(const std::string& name, const std::vector<Item>& items, const test_zip::Options& options = {}) {
    write(name, test_zip::build(items, options).bytes);
  }
  // Warnings contain the jar's path as text, so expectations build it with `path_text` too instead
  // of spelling it out.
  std::string shown(const std::string& name) const { return path_text(dir_ / name); }

  fs::path dir_;
};

// The order is by character code, not by number or alphabet: "10" comes before "9", and upper-case
// "B" before lower-case "a". The files are written in a different order so that creation order
// cannot pass for it. The zip and the text file are skipped without a warning.
TEST_F(ModsFolder, ListsJarsInPathOrder) {
  jar("a.JAR", {meta("fabric.mod.json", fabric_mod("lower"))});
  jar("B.jar", {meta("META-INF/mods.toml", toml_mod("upper"))});
  jar("c.zip", {meta("fabric.mod.json", fabric_mod("zip"))});
  jar("10.jar", {meta("plugin.yml", "name: ten\n")});
  jar("9.jar", {meta("plugin.yml", "name: nine\n")});
  write("notes.txt", "x");
  const ModScan scan = scan_mods(dir_);
  const std::vector<ModInfo> expected = {
      mod("ten", N, N, Loader::none, "10.jar"),
      mod("nine", N, N, Loader::none, "9.jar"),
      mod("upper", N, "1", Loader::forge, "B.jar"),
      mod("lower", "F", N, Loader::fabric, "a.JAR"),
  };
  EXPECT_EQ(scan.mods, expected);
  EXPECT_TRUE(scan.warnings.empty());
}

TEST_F(ModsFolder, UnreadableFolderGivesOneWarning) {
  // Gives the loop below a path that exists but is no folder.
  write("file.jar", "");
  // The system would cut a path at its NUL byte and list the folder before it.
  const fs::path with_nul = dir_.native() + std::string("\0/missing", 9);
  // The third path needs its explicit length of 9, the NUL and the eight characters of "/missing";
  // without it the literal would end at the NUL and the path would name the existing folder.
  for (const fs::path& folder : {dir_ / "missing", dir_ / "file.jar", with_nul}) {
    const ModScan scan = scan_mods(folder);
    ASSERT_EQ(scan.warnings.size(), 1u) << folder;
    EXPECT_TRUE(scan.warnings[0].starts_with("mods folder unreadable: ")) << scan.warnings[0];
    EXPECT_TRUE(scan.mods.empty());
    EXPECT_TRUE(scan.index.empty());
  }
  // The prefix alone would also match a system error; the full text shows that the NUL byte itself
  // was noticed.
  EXPECT_EQ(scan_mods(with_nul).warnings,
            std::vector<std::string>{"mods folder unreadable: file name contained an unexpected NUL byte"});
}

// Two kinds of trouble are kept apart. Metadata that is missing, malformed, too large, not UTF-8
// or fails its checksum is passed over, and the next format gets its turn. An entry the zip reader
// does not support, even a mere class, makes the whole jar unreadable, although its metadata could
// be read.
TEST_F(ModsFolder, ChoosesMetadataAndWarnsPerJar) {
  struct Case {
    const char* label;
    std::vector<Item> items;
    test_zip::Options options;
    std::optional<ModInfo> mod;  // with the file name set by the test
    std::string warning;         // "<jar>" stands for the jar's display text
  };
  // The comment line alone takes more than the cap, so the entry is too large although its table
  // comes first and is valid.
  const std::string big_toml = toml_mod("big") + "#" + std::string(MAX_METADATA_ENTRY_SIZE, 'x') + "\n";
  // The 2 stands for the "#" and the line feed, so the text comes out at exactly the cap and,
  // together with `big_toml`, tests both sides of it.
  const std::string cap_toml =
      toml_mod("cap") + "#" + std::string(MAX_METADATA_ENTRY_SIZE - toml_mod("cap").size() - 2, 'x') + "\n";
  const Case cases[] = {
      {"neoforge before forge",
       {meta("META-INF/mods.toml", toml_mod("forge")), meta("META-INF/neoforge.mods.toml", toml_mod("neo"))},
       {},
       mod("neo", N, "1", Loader::neoforge),
       ""},
      {"forge without modId falls to fabric",
       {meta("META-INF/mods.toml", "[[mods]]\nversion = \"1\"\n"), meta("fabric.mod.json", fabric_mod("fab"))},
       {},
       mod("fab", "F", N, Loader::fabric),
       ""},
      {"malformed toml falls to quilt",
       {meta("META-INF/mods.toml", "[[mods"), meta("quilt.mod.json", R"({"quilt_loader": {"id": "q"}})")},
       {},
       mod("q", N, N, Loader::quilt),
       ""},
      {"malformed json falls to plugin",
       {meta("fabric.mod.json", "{"), meta("plugin.yml", "name: p\nversion: 2\n")},
       {},
       mod("p", N, "2", Loader::none),
       ""},
      {"metadata names are case-sensitive",
       {meta("META-INF/MODS.TOML", toml_mod("x")), meta("Plugin.yml", "name: y")},
       {},
       N,
       "no metadata in <jar>"},
      {"nested metadata ignored", {meta("sub/fabric.mod.json", fabric_mod("x"))}, {}, N, "no metadata in <jar>"},
      {"no entries", {}, {}, N, "no metadata in <jar>"},
      {"invalid utf-8 is absent",
       {meta("META-INF/mods.toml", toml_mod("bad\xFF")), meta("plugin.yml", "name: ok\n")},
       {},
       mod("ok", N, N, Loader::none),
       ""},
      {"bad crc is absent",
       {Item{.name = "fabric.mod.json", .data = fabric_mod("crc"), .crc = 1}, meta("plugin.yml", "name: ok\n")},
       {},
       mod("ok", N, N, Loader::none),
       ""},
      {"oversized entry is absent",
       {meta("META-INF/mods.toml", big_toml), meta("fabric.mod.json", fabric_mod("small"))},
       {},
       mod("small", "F", N, Loader::fabric),
       ""},
      {"entry at the cap is read", {meta("META-INF/mods.toml", cap_toml)}, {}, mod("cap", N, "1", Loader::forge), ""},
      {"zip64",
       {meta("META-INF/mods.toml", toml_mod("z64")), cls("com/z/A.class")},
       {.zip64 = true},
       mod("z64", N, "1", Loader::forge),
       ""},
      {"stored metadata",
       {Item{.name = "plugin.yml", .data = "name: s\n", .method = 0}},
       {},
       mod("s", N, N, Loader::none),
       ""},
      {"encrypted class",
       {meta("fabric.mod.json", fabric_mod("x")), Item{.name = "a/b/C.class", .data = "x", .flags = 1}},
       {},
       N,
       "unreadable jar <jar>: entry 'a/b/C.class' is encrypted"},
      {"bzip2 class",
       {meta("fabric.mod.json", fabric_mod("x")), Item{.name = "a/b/C.class", .data = "x", .method = 12}},
       {},
       N,
       "unreadable jar <jar>: entry 'a/b/C.class' uses unsupported compression method 12"},
  };
  // Checks the subtraction above; were the text shorter, the case at the cap would pass without
  // testing the cap.
  ASSERT_EQ(cap_toml.size(), MAX_METADATA_ENTRY_SIZE);
  for (const Case& c : cases) {
    // The cases share one folder and one jar name, so it is emptied first and nothing of the
    // previous case remains.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    jar("m.jar", c.items, c.options);
    const ModScan scan = scan_mods(dir_);
    std::vector<ModInfo> expected;
    if (c.mod) {
      expected.push_back(*c.mod);
      expected.back().file = "m.jar";
    }
    EXPECT_EQ(scan.mods, expected) << c.label;
    std::vector<std::string> warnings;
    if (!c.warning.empty()) {
      std::string w = c.warning;
      // A warning in the table has to contain the mark: if `find` came back empty-handed,
      // `replace` would throw for a position past the end.
      w.replace(w.find("<jar>"), 5, shown("m.jar"));
      warnings.push_back(w);
    }
    EXPECT_EQ(scan.warnings, warnings) << c.label;
  }
}

TEST_F(ModsFolder, DeeplyNestedMetadataIsNoMetadataAndTheScanGoesOn) {
  // The hostile jar: a table header of 50,000 components, a few hundred bytes once deflated.
  jar("a.jar", {meta("META-INF/mods.toml", "[" + repeated("a", 50000, ".") + "]\n" + toml_mod("deep")),
                cls("deep/pkg/A.class")});
  // The arrays are never closed, so this JSON is malformed as well as deep; either way it must end
  // as missing metadata and not exhaust the stack.
  jar("b.jar", {meta("fabric.mod.json", "{\"id\": \"deep\", \"x\": " + repeated("[", 100000) + "}")});
  jar("c.jar", {meta("META-INF/mods.toml", toml_mod("fine")), cls("fine/pkg/C.class")});
  // Makes sure the premise holds: the jar on disk is tiny, so its size gives no hint of what it
  // unpacks to.
  ASSERT_LT(fs::file_size(dir_ / "a.jar"), 1000u);
  const ModScan scan = scan_mods(dir_);
  EXPECT_EQ(scan.mods, std::vector<ModInfo>{mod("fine", N, "1", Loader::forge, "c.jar")});
  EXPECT_EQ(scan.warnings, (std::vector<std::string>{"no metadata in " + shown("a.jar"), "no metadata in " + shown("b.jar")}));
  // A jar without a usable mod adds no packages either, since there is no id to file them under.
  EXPECT_EQ(scan.index.find("deep.pkg"), nullptr);
}

// A FIFO named like a jar must not hold the scan (the window remembers the mods folder).
TEST_F(ModsFolder, AFifoNamedLikeAJarIsAnUnreadableJarAtOnce) {
  ASSERT_TRUE(test_fifo::make(dir_ / "a.jar"));
  // Sorts after the FIFO, so finding its mod shows that the scan went on.
  jar("b.jar", {meta("plugin.yml", "name: b\n")});
  ModScan scan;
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here. The scan therefore has to recognise the file type without such a wait.
  EXPECT_TRUE(test_fifo::returns_within_a_second(dir_ / "a.jar", [&] { return scan_mods(dir_); }, scan));
  EXPECT_EQ(scan.warnings, std::vector<std::string>{"unreadable jar " + shown("a.jar") + ": not a regular file"});
  EXPECT_EQ(scan.mods, std::vector<ModInfo>{mod("b", N, N, Loader::none, "b.jar")});
}

// The keys are lower-case dotted folders of at least two parts: "Com/Example/Util/Tool.class"
// gives com.example.util, while "single/Two.class" and a class at the top give nothing. Folders
// under META-INF, with an empty part or with a `$` in a part are left out. Similar names such as
// com.exampl, com.example and com.examplex must stay separate keys, whatever the order of the
// entries.
TEST_F(ModsFolder, IndexesPackagesOfJarsThatYieldAMod) {
  // Entries after a class of the same folder (the folder run's shortcut), then beside and below it.
  jar("a.jar", {cls("com/example/Mod.class"), cls("com/example/Mod$Inner.class"), cls("com/example/"),
                cls("com/examplex/Y.class"), cls("com/exampl/Z.class"), cls("com/example/sub/Deep.class"),
                cls("com/example/Later.class"), cls("com/example/sub/$.class"), cls("Top.class"),
                cls("single/Two.class"), cls("META-INF/versions/9/org/x/A.class"), cls("module-info.class"),
                cls("module-infox/a/B.class"), cls("a//b/C.class"), cls("/a/b/C.class"), cls("x/y/Z.clas"),
                cls("Com/Example/Util/Tool.class"), cls("com/example/Other.class"), cls("shared/pkg/S.class"),
                cls("x/y/.class"), cls("a/b//C.class"), cls("d$/e/F.class"), cls("g/h$/I.class"),
                meta("fabric.mod.json", fabric_mod("alpha"))});
  // The same package as in a.jar: the later jar takes it over, so the expected owner is beta.
  jar("b.jar", {cls("shared/pkg/S.class"), meta("fabric.mod.json", fabric_mod("beta"))});
  jar("c.jar", {cls("shared/pkg/S.class"), cls("only/in/c/D.class")});  // no metadata
  // An empty id still counts as a mod in the list, but its package stays out of the index.
  jar("d.jar", {cls("empty/id/E.class"), meta("plugin.yml", "name:\n")});
  jar("e.jar", {cls("two/tables/T.class"),
                meta("META-INF/mods.toml", "[[mods]]\nmodId = \"first\"\n[[mods]]\nmodId = \"second\"\n")});
  // A second jar with the id alpha: it is listed again, and its package joins those the first one
  // filed under that id.
  jar("f.jar", {cls("dup/id/F.class"), meta("fabric.mod.json", fabric_mod("alpha"))});

  // Read on workers or one by one, the jars enter the scan in path order ("shared.pkg" is b's, not a's).
  WorkerPool pool(3);
  // The casts give both elements one type, which a braced list in a range-for needs.
  for (Executor* executor : {static_cast<Executor*>(nullptr), static_cast<Executor*>(&pool)}) {
    SCOPED_TRACE(executor ? "workers" : "one by one");
    const ModScan scan = scan_mods(dir_, executor);
    // The jars a, b, d, e and f; c has no metadata and appears only as a warning. Positions 2 and
    // 4 below are therefore d and f.
    ASSERT_EQ(scan.mods.size(), 5u);
    EXPECT_EQ(scan.mods[2].id, "");
    EXPECT_EQ(scan.mods[4].id, "alpha") << "a repeated id is listed again";
    EXPECT_EQ(scan.warnings, std::vector<std::string>{"no metadata in " + shown("c.jar")});

    const std::map<std::string, std::string> expected = {
        {"com.example", "alpha"}, {"com.example.util", "alpha"}, {"x.y", "alpha"},
        {"shared.pkg", "beta"},   {"two.tables", "first"},       {"dup.id", "alpha"},
        {"com.examplex", "alpha"}, {"com.exampl", "alpha"},      {"com.example.sub", "alpha"},
    };
    // Together with the lookups this rules out surplus keys, including ones nobody thought of
    // listing as absent.
    EXPECT_EQ(scan.index.size(), expected.size());
    for (const auto& [key, id] : expected) {
      const std::string* found = scan.index.find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*found, id) << key;
    }
    // "d" and "g" are the parts before a rejected one: a folder that is refused must not leave its
    // beginning behind as a key.
    for (const char* absent : {"single", "org.x", "only.in.c", "empty.id", "a.b", "module-infox.a", "d$.e", "d", "g.h$", "g"})
      EXPECT_EQ(scan.index.find(absent), nullptr) << absent;
  }
}

// A folder name of 20,000 parts (40 KB, within a zip's name limit) in a jar of 80 KB: the index holds each
// part once, not each of the name's 20,000 prefixes whole (400 MB).
TEST_F(ModsFolder, AFolderNameOfManyPartsCostsItsLength) {
  std::string folder;
  for (int i = 0; i < 20000; ++i) folder += "a/";
  // The second class lies one folder deeper, so two keys share all 20,000 parts of the first.
  jar("deep.jar", {cls(folder + "X.class"), cls(folder + "b/Y.class"), meta("fabric.mod.json", fabric_mod("deep"))});
  std::string key = folder.substr(0, folder.size() - 1);
  std::replace(key.begin(), key.end(), '/', '.');
  const ModScan scan = scan_mods(dir_);
  // Two folders hold classes directly, so there are two keys; the thousands of folders above them
  // are not packages of their own.
  ASSERT_EQ(scan.index.size(), 2u);
  ASSERT_NE(scan.index.find(key), nullptr);
  EXPECT_EQ(*scan.index.find(key), "deep");
  ASSERT_NE(scan.index.find(key + ".b"), nullptr);
  // Cutting two characters removes one "a.", leaving 19,999 parts: a path that exists inside the
  // index but holds no class.
  EXPECT_EQ(scan.index.find(key.substr(2)), nullptr) << "one part fewer";
  // Looks up a class name as a stack frame would give it: "B" matches the folder b regardless of
  // case, and the class part "Y" is left over.
  const std::string* frame = scan.index.find_longest_ignoring_case(key + ".B.Y");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(*frame, "deep");

  // A plain return and not a skip, because the checks above have already run and count; only the
  // memory figure would be distorted.
  if (test_memory::UNDER_SANITIZER) return;
  const long peak = test_memory::peak_mib_of([this] { return scan_mods(dir_).index.size() == 2; });
  EXPECT_GT(peak, 0);
  // Storing the prefixes whole would take about 20,000 times 20 KB on average, so this bound lies
  // well below that cost and well above the 40 KB name.
  EXPECT_LT(peak, 64) << "MiB";
}

// Deep folders that differ in their first part share no prefix: each still costs about its length.
TEST_F(ModsFolder, DeepFoldersSharingNothingCostTheirLength) {
  std::string tail;
  for (int i = 0; i < 20000; ++i) tail += "a/";
  std::vector<Item> items = {meta("fabric.mod.json", fabric_mod("deep"))};
  // The differing part comes first, so an index that saves space only by sharing beginnings gains
  // nothing here. The 100 names of about 40 KB come to some 4 MB together.
  for (int k = 0; k < 100; ++k) items.push_back(cls("p" + std::to_string(k) + "/" + tail + "X.class"));
  jar("deep.jar", items);
  std::string key = tail.substr(0, tail.size() - 1);
  std::replace(key.begin(), key.end(), '/', '.');
  const ModScan scan = scan_mods(dir_);
  ASSERT_EQ(scan.index.size(), 100u);
  ASSERT_NE(scan.index.find("p99." + key), nullptr);
  EXPECT_EQ(*scan.index.find("p99." + key), "deep");
  EXPECT_EQ(scan.index.find("p99." + key.substr(2)), nullptr) << "one part fewer";
  const std::string* frame = scan.index.find_longest_ignoring_case("P7." + key + ".B.Y");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(*frame, "deep");
  // p100 was never written, but p10 was: a lookup that compared characters instead of whole parts
  // could take the one for the other.
  EXPECT_EQ(scan.index.find_longest("p100." + key + ".X"), nullptr);

  if (test_memory::UNDER_SANITIZER) return;
  const long peak = test_memory::peak_mib_of([this] { return scan_mods(dir_).index.size() == 100; });
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64) << "MiB";
}

// Good jars stand first and last with the damaged ones between them, so the test shows both that
// the scan goes on and that the warnings follow path order.
TEST_F(ModsFolder, DamagedJarsAreReportedAndSkipped) {
  const std::vector<Item> good = {cls("good/pkg/G.class"), meta("fabric.mod.json", fabric_mod("good"))};
  std::string damaged_local = test_zip::build({cls("bad/pkg/A.class"), meta("fabric.mod.json", fabric_mod("x"))}).bytes;
  // Overwrites the first four bytes, where the first entry's local header begins. The central
  // directory at the end stays intact, so the entry is still listed and the message can name it.
  test_zip::patch32(damaged_local, 0, 0);
  const std::string whole = test_zip::build({cls("bad/pkg/A.class"), meta("fabric.mod.json", fabric_mod("x"))}).bytes;

  jar("a.jar", good);
  write("b.jar", damaged_local);
  // The end of central directory record is at the end of a zip, so the first half has lost it; the
  // empty d.jar fails for the same reason.
  write("c.jar", whole.substr(0, whole.size() / 2));
  write("d.jar", "");
  // A folder and a FIFO with jar names are reported as unreadable jars and not silently passed
  // over.
  fs::create_directories(dir_ / "e.jar");
  ASSERT_EQ(mkfifo((dir_ / "f.jar").c_str(), 0600), 0);
  jar("g.jar", good);

  WorkerPool pool(3);
  for (Executor* executor : {static_cast<Executor*>(nullptr), static_cast<Executor*>(&pool)}) {
    SCOPED_TRACE(executor ? "workers" : "one by one");
    const ModScan scan = scan_mods(dir_, executor);
    ASSERT_EQ(scan.mods.size(), 2u);
    EXPECT_EQ(scan.mods[0].file, "a.jar");
    EXPECT_EQ(scan.mods[1].file, "g.jar");
    const std::vector<std::string> expected = {
        "unreadable jar " + shown("b.jar") + ": entry 'bad/pkg/A.class' has a damaged local header",
        "unreadable jar " + shown("c.jar") + ": not a ZIP archive (no end of central directory record)",
        "unreadable jar " + shown("d.jar") + ": not a ZIP archive (no end of central directory record)",
        "unreadable jar " + shown("e.jar") + ": Is a directory",
        "unreadable jar " + shown("f.jar") + ": not a regular file",
    };
    // Comparing the whole list, order included, also holds the workers to path order, whichever of
    // them finishes first.
    EXPECT_EQ(scan.warnings, expected);
    ASSERT_NE(scan.index.find("good.pkg"), nullptr);
    // The class entry of the damaged jars must leave no trace, even where the directory naming it
    // was readable.
    EXPECT_EQ(scan.index.find("bad.pkg"), nullptr);
  }
}

TEST_F(ModsFolder, DisplayTextKeepsTheFolderAsPassed) {
  // A jar without entries is the simplest way to get a warning that shows the path.
  jar("x.jar", {});
  // The trailing slash is part of what the caller passed; the text must neither double it nor
  // replace the folder by a resolved form.
  const ModScan scan = scan_mods(dir_.string() + "/");
  EXPECT_EQ(scan.warnings, std::vector<std::string>{"no metadata in " + dir_.string() + "/x.jar"});
}

}  // namespace
}  // namespace nuvrel
