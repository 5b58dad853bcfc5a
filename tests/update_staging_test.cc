/*
 * Builds small ZIP archives in memory, stages them into a scratch folder, and checks both the
 * result and what was written to disk. Each attempt goes through a Staging object that keeps the
 * package and its target folder side by side, so an entry that escapes the folder shows up as an
 * extra path. The refusal table starts each case from the entries of a good archive and changes
 * them before building. Throughout, entry 0 is the payload folder, 1 the manifest, 2 the
 * application and 3 the updater, and the edits rely on those positions. The last tests check the
 * path rules and the name lookup directly.
 */
#include "update_service/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_app.h"
#include "support/update_channel.h"
#include "support/update_package.h"
#include "logcore/text.h"
#include "update_security/records.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::PackageContent;
using testing::TempDir;
using test_zip::Item;

// Every path below `root`, relative to it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root).string());
  // Directory iteration has no fixed order, so the paths are sorted to compare with a list.
  // Folders are listed as well as files.
  std::sort(out.begin(), out.end());
  return out;
}

// A package file and a staging folder side by side in a scratch folder.
struct Staging {
  // Must stay the first member: the two paths below are computed from it, and members are
  // initialized in the order of their declaration.
  TempDir root;
  fs::path package = root.path() / "update.kvtupdate";
  fs::path folder = root.path() / "session";

  std::expected<void, std::string> stage(const std::string& archive, std::string_view version = "0.2.0") {
    testing::write_bytes(package, archive);
    // Accepts a folder that already exists, so stage can be called again on the same object. The
    // overwrite test depends on that.
    fs::create_directories(folder);
    return stage_update_package(package, folder, version);
  }
  // Nothing was written beside the staging folder.
  bool stayed_inside() const {
    // The slash in "session/" matters: a neighbour such as "session2" would pass a test for the
    // bare prefix, but here it counts as outside.
    for (const std::string& path : tree(root.path()))
      if (path != "update.kvtupdate" && path != "session" && !path.starts_with("session/")) return false;
    return true;
  }
};

mode_t mode_of(const fs::path& path) {
  // Zeroed first, so if stat fails the mode is 0 and the comparison with 0755 fails instead of
  // reading garbage.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type and keeps the permission, set-id and sticky bits, so a stray special bit
  // would be noticed too.
  return st.st_mode & 07777;
}

TEST(StageUpdatePackage, ExtractsBothExecutablesWithMode0755AndStoresTheManifestAnew) {
  const PackageContent content;
  // The second round writes the same entry names with backslashes and must give the same tree.
  for (const bool backslashes : {false, true}) {
    std::vector<Item> items = testing::package_items(content);
    // A byte-order mark before package.json is read and never stored.
    items[1].data = "\xEF\xBB\xBF" + items[1].data;
    if (backslashes)
      for (Item& item : items) std::replace(item.name.begin(), item.name.end(), '/', '\\');
    Staging s;
    auto staged = s.stage(test_zip::build(items).bytes);
    ASSERT_TRUE(staged.has_value()) << staged.error();
    // The list is written in sorted order to match tree(): "package.json" comes before "payload"
    // because c sorts before y.
    EXPECT_EQ(tree(s.folder), (std::vector<std::string>{"package.json", "payload", "payload/kvt_updater.exe",
                                                         "payload/nuvrel_log_analyzer.exe"}));
    EXPECT_EQ(testing::read_bytes(s.folder / "payload/nuvrel_log_analyzer.exe"), content.application);
    EXPECT_EQ(testing::read_bytes(s.folder / "payload/kvt_updater.exe"), content.updater);
    EXPECT_EQ(mode_of(s.folder / "payload/nuvrel_log_analyzer.exe"), 0755u);
    EXPECT_EQ(mode_of(s.folder / "payload/kvt_updater.exe"), 0755u);
    // The expected file is the manifest parsed and serialized again, not the bytes from the
    // archive, whose byte-order mark and layout must not survive.
    const auto manifest = package_manifest_from_json(testing::package_manifest(content).dump()).value();
    EXPECT_EQ(testing::read_bytes(s.folder / "package.json"), serialize_update_package_manifest(manifest));
    EXPECT_TRUE(s.stayed_inside());
  }
}

TEST(StageUpdatePackage, RefusesEveryFaultWithItsTextAndNeverWritesOutsideTheFolder) {
  const PackageContent content;
  const std::string app = "payload/nuvrel_log_analyzer.exe";
  const std::string updater = "payload/kvt_updater.exe";
  struct Case {
    const char* label;
    // Edits a fresh copy of the good entries before the archive is built.
    std::function<void(std::vector<Item>&)> change;
    std::string error;  // the text's beginning
    // An empty list means that the folder's content is not compared, not that the folder is
    // expected to be empty.
    std::vector<std::string> left = {};  // the staging folder afterwards (when checked)
  };
  auto manifest_with = [&](std::function<void(nlohmann::ordered_json&)> edit) {
    // Captures by copy because edit is a parameter of the outer lambda and is gone by the time the
    // table calls this one. The manifest is built anew, edited and stored as entry 1.
    return [=](std::vector<Item>& items) {
      nlohmann::ordered_json m = testing::package_manifest(content);
      edit(m);
      items[1].data = m.dump();
    };
  };
  const std::string unsupported = "Update archive contains an unsupported entry: ";
  const std::string traversal = "Archive path contains traversal or a platform prefix";
  const std::string absolute = "Archive path is empty or absolute";
  // Names are judged after backslashes become slashes. "C:\x" is absolute, while "C:x" falls under
  // the platform prefix text. "a/../b" is also an unknown entry, yet the traversal is reported
  // first. The upper 16 bits of the external attributes hold the Unix mode, where 0120000 marks a
  // symbolic link. A size or digest fault is found after extraction, so the faulty file is still
  // in the folder; a missing payload is noticed once package.json and the payload folder are
  // there.
  const Case cases[] = {
      {"encrypted entry", [](auto& i) { i[3].flags = 1; },
       "Cannot inspect update archive: entry 'payload/kvt_updater.exe' is encrypted"},
      {"bzip2 entry", [](auto& i) { i[2].method = 12; },
       "Cannot inspect update archive: entry 'payload/nuvrel_log_analyzer.exe' uses unsupported compression method 12"},
      {"parent traversal", [](auto& i) { i.push_back({.name = "../escape.exe", .data = "x"}); }, traversal},
      {"traversal through backslashes", [](auto& i) { i.push_back({.name = "payload\\..\\..\\x", .data = "x"}); },
       traversal},
      {"root", [](auto& i) { i.push_back({.name = "/etc/cron.d/x", .data = "x"}); }, traversal},
      {"leading dot", [](auto& i) { i.push_back({.name = "./package.json", .data = "x"}); }, traversal},
      {"drive without separator", [](auto& i) { i.push_back({.name = "C:x", .data = "x"}); }, traversal},
      {"drive letter", [](auto& i) { i.push_back({.name = "C:\\x", .data = "x"}); }, absolute},
      {"network path", [](auto& i) { i.push_back({.name = "\\\\server\\share\\x", .data = "x"}); }, absolute},
      {"empty name", [](auto& i) { i.push_back({.name = "", .data = "x"}); }, absolute},
      {"traversal before the unsupported check", [](auto& i) { i.insert(i.begin(), {.name = "a/../b", .data = ""}); },
       traversal},
      {"updater twice, second with a backslash",
       [&](auto& i) { i.push_back({.name = "payload\\kvt_updater.exe", .data = content.updater}); },
       unsupported + updater},
      {"another payload file", [](auto& i) { i.push_back({.name = "payload/readme.txt", .data = "x"}); },
       unsupported + "payload/readme.txt"},
      {"another file at the top", [](auto& i) { i.push_back({.name = "install.sh", .data = "x"}); },
       unsupported + "install.sh"},
      {"a folder below payload", [](auto& i) { i.push_back({.name = "payload/lib/", .data = "", .method = 0}); },
       unsupported + "payload/lib/"},
      {"a control character in a name", [](auto& i) { i.push_back({.name = "payload/a\nb", .data = "x"}); },
       unsupported + "payload/a?b"},
      {"package.json as a symbolic link",
       [](auto& i) { i[1].external_attributes = 0120777u << 16; }, unsupported + "package.json"},
      {"no entries", [](auto& i) { i.clear(); }, "Update archive is missing package.json"},
      {"only the manifest and the folder", [](auto& i) { i.resize(2); }, "Missing " + app,
       {"package.json", "payload"}},
      {"manifest over 1 MiB is cut", manifest_with([](auto&) {}), "Invalid package manifest: "},
      {"manifest with a bad CRC", [](auto& i) { i[1].crc = 1; },
       "Cannot read package manifest: CRC mismatch in entry 'package.json'"},
      {"manifest of another version", manifest_with([](auto& m) { m["version"] = "0.3.0"; }),
       "Update package identity is not accepted", {}},
      {"manifest with an extra key", manifest_with([](auto& m) { m["signedBy"] = "me"; }),
       "Invalid package manifest: unknown field `signedBy`"},
      {"payload one byte longer than declared", [&](auto& i) { i[2].data += "!"; },
       "Extracted payload size is invalid: " + app, {"package.json", "payload", app}},
      {"payload one byte shorter than declared", [&](auto& i) { i[2].data.pop_back(); },
       "Extracted payload size is invalid: " + app},
      {"payload of the right size with another digest", [&](auto& i) { i[3].data.back() ^= 1; },
       "Extracted payload verification failed: " + updater, {"package.json", "payload", updater, app}},
      {"payload whose archive size is wrong", [&](auto& i) { i[2].declared_size = content.application.size() + 5; },
       "Cannot extract " + app + ": entry 'payload/nuvrel_log_analyzer.exe' is shorter than its declared size"},
      {"payload with a bad CRC", [&](auto& i) { i[3].crc = 7; },
       "Cannot extract " + updater + ": CRC mismatch in entry 'payload/kvt_updater.exe'"},
  };
  for (const Case& c : cases) {
    // Built again for each case, so one case's edits do not carry over into the next.
    std::vector<Item> items = testing::package_items(content);
    c.change(items);
    // White space inside the object: the part that is read ends before the closing brace.
    if (std::string(c.label) == "manifest over 1 MiB is cut") items[1].data.insert(1, std::string(1u << 20, ' '));
    Staging s;
    auto staged = s.stage(test_zip::build(items).bytes);
    ASSERT_FALSE(staged.has_value()) << c.label;
    // Compares the beginning only, because some texts go on with a detail from the parser, as
    // after "Invalid package manifest: ".
    EXPECT_TRUE(staged.error().starts_with(c.error)) << c.label << ": " << staged.error();
    // A line break in an entry name must not reach the message: "payload/a\nb" is shown as
    // "payload/a?b".
    EXPECT_EQ(staged.error().find('\n'), std::string::npos) << c.label;
    EXPECT_TRUE(s.stayed_inside()) << c.label;
    if (!c.left.empty()) {
      std::vector<std::string> left = c.left;
      // The table lists files in no particular order, while tree() returns them sorted.
      std::sort(left.begin(), left.end());
      EXPECT_EQ(tree(s.folder), left) << c.label;
    }
  }
}

TEST(StageUpdatePackage, TakesFilesInManifestOrderAndOnlyUnixEntriesAsLinks) {
  const PackageContent content;
  // An upper-case declared digest matches; a non-Unix entry with link bits is an ordinary file.
  std::vector<Item> items = testing::package_items(content);
  nlohmann::ordered_json m = testing::package_manifest(content);
  std::string upper = m["files"][1]["sha256"];
  // Digits have no upper case and stay as they are; only the letters a to f of the digest change.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return ascii_upper(c); });
  m["files"][1]["sha256"] = upper;
  items[1].data = m.dump();
  // The same link bits that get package.json refused in the table above, here on the updater. They
  // count only when the record says it was made on Unix, which is changed below.
  items[3].external_attributes = 0120777u << 16;
  test_zip::Built built = test_zip::build(items);
  // version made by of the updater's central record: DOS instead of Unix
  std::size_t record = built.directory_offset;
  // A central directory record has 46 fixed bytes followed by the name, and these entries add
  // nothing after it. Skipping the records of entries 0 to 2 leads to the start of the updater's.
  for (std::size_t i = 0; i < 3; ++i) record += 46 + items[i].name.size();
  // The two-byte "version made by" field starts at offset 4, and its high byte at offset 5 names
  // the host system: 0 is DOS, 3 would be Unix.
  built.bytes[record + 5] = 0;
  Staging s;
  auto staged = s.stage(built.bytes);
  ASSERT_TRUE(staged.has_value()) << staged.error();

  // The archive lists the updater first; a digest fault in it still comes after the application is out.
  items = testing::package_items(content);
  std::swap(items[2], items[3]);
  // After the swap, index 2 is the updater. Flipping one bit keeps its size, so the fault is found
  // by the digest and not by the size check.
  items[2].data.back() ^= 1;
  // Needs a folder of its own, because s already holds a staged package that would be refused as
  // existing.
  Staging order;
  EXPECT_EQ(order.stage(test_zip::build(items).bytes).error(),
            "Extracted payload verification failed: payload/kvt_updater.exe");
  // The application is on disk although the archive lists it after the faulty updater, so
  // extraction follows the manifest and not the archive.
  EXPECT_TRUE(fs::exists(order.folder / "payload/nuvrel_log_analyzer.exe"));
}

TEST(StageUpdatePackage, OpensOnlyAnArchiveAndNeverOverwritesAStagedFolder) {
  Staging s;
  // Only stage() writes the package file, so at this point it does not exist yet.
  EXPECT_EQ(stage_update_package(s.package, s.folder, "0.2.0").error(),
            "Cannot open update package: No such file or directory");
  EXPECT_EQ(s.stage("not a zip").error(), "Invalid update archive: not a ZIP archive (no end of central directory record)");
  // Succeeds in the same folder after the refusal above, so the refused archive left nothing in
  // the way.
  ASSERT_TRUE(s.stage(testing::package_archive()).has_value());
  // The manifest is the file named in the refusal, so a second run is stopped before it replaces a
  // payload.
  EXPECT_EQ(s.stage(testing::package_archive()).error(),
            "Refusing to overwrite " + (s.folder / "package.json").string() + ": File exists");
}

TEST(ValidateArchivePath, AcceptsRelativePlainNamesOnly) {
  const std::string traversal = "Archive path contains traversal or a platform prefix";
  const std::string absolute = "Archive path is empty or absolute";
  // An empty error means the name is accepted. A "." is refused only at the start, while ".." is
  // refused anywhere; "..." is an ordinary name. A drive needs a letter before the colon, so
  // "1:/x" passes, and so does the colon later on in "b/a:c". With a slash after it a drive counts
  // as absolute, without one as a platform prefix.
  const std::pair<const char*, std::string> cases[] = {
      {"package.json", ""},           {"payload/kvt_updater.exe", ""},   {"payload//x", ""},
      {"payload/./x", ""},            {"payload/", ""},                  {"b/a:c", ""},
      {"...", ""},                    {"", absolute},                    {"C:/x", absolute},
      {"z:/", absolute},              {"//server/share/x", absolute},    {"//./device", absolute},
      {"//?/C:/x", absolute},         {"/x", traversal},                 {"/", traversal},
      {".", traversal},               {"./x", traversal},                {"..", traversal},
      {"x/..", traversal},            {"x/../y", traversal},             {"C:", traversal},
      {"C:x", traversal},             {"1:/x", ""},
  };
  for (const auto& [name, error] : cases) {
    auto valid = validate_archive_path(name);
    // Split in two because error() may be read only on a refusal. A name accepted by mistake is
    // compared as an empty text and so fails with the expected error shown.
    if (error.empty())
      EXPECT_TRUE(valid.has_value()) << name << ": " << valid.error();
    else
      EXPECT_EQ(valid ? std::string() : valid.error(), error) << name;
  }
}

TEST(FindPayloadEntry, MatchesTheFirstEntryByItsConvertedName) {
  // The first two names are equal once the backslash is converted, so the lookup has two
  // candidates. The third differs from the wanted path only in its capital P.
  const test_zip::Built built = test_zip::build({{.name = "payload\\kvt_updater.exe", .data = "a"},
                                                 {.name = "payload/kvt_updater.exe", .data = "b"},
                                                 {.name = "Payload/nuvrel_log_analyzer.exe", .data = "c"}});
  auto archive = ZipArchive::open(memory_zip_source(built.bytes)).value();
  // The first match wins and is returned as the archive spells it, backslash included, not in the
  // converted form used for comparing.
  EXPECT_EQ(find_payload_entry(archive.entries(), "payload/kvt_updater.exe"), "payload\\kvt_updater.exe");
  // The comparison is case-sensitive, so "Payload/" does not match and the result is empty.
  EXPECT_EQ(find_payload_entry(archive.entries(), "payload/nuvrel_log_analyzer.exe"), std::nullopt);
}

}  // namespace
}  // namespace nuvrel
