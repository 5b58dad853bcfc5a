#include "logcore/mods_scan.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "logcore/paths.h"
#include "logcore/text.h"
#include "logcore/zip.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct JsonTooDeep : std::exception {
  const char* what() const noexcept override { return "JSON nested too deeply"; }
};

// The JSON reader is iterative; the limit keeps a hostile file from building a deep tree that later
// recursive code (destruction, comparison) would walk.
std::optional<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      // `depth` counts the containers already open around the one that starts.
      const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
      if (opens && depth >= static_cast<int>(MAX_METADATA_NESTING)) throw JsonTooDeep();
      return true;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Measures the nesting of a TOML text without parsing it, so that the recursive TOML parser never sees a
// deep one: one level per component of a table header ([[a.b]] counts its array too), per component of a
// dotted key below the current table but the last, and per array or inline table that holds a value. Comments and
// strings are skipped (so `a.b = 1` below the root makes one level, and `[a.b]` two). A text that is not
// TOML may be measured loosely; the parser refuses it afterwards.
// Cost: one pass, no allocation beyond a stack of at most `limit` levels.
class TomlNesting {
 public:
  TomlNesting(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  // False as soon as some level lies deeper than the limit.
  bool within_limit() {
    bool expect_key = true;  // at the start of a top-level line, or after '{' or ',' in an inline table
    std::size_t value_depth = 0;  // where a container given as the value of the last key would lie
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        if (open_.empty()) expect_key = true;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (expect_key && open_.empty() && c == '[') {
        ++pos_;
        const bool array_of_tables = pos_ < text_.size() && text_[pos_] == '[';
        if (array_of_tables) ++pos_;
        table_depth_ = key_components() + (array_of_tables ? 1 : 0);
        if (table_depth_ > limit_) return false;
        expect_key = false;
        while (pos_ < text_.size() && text_[pos_] == ']') ++pos_;
      } else if (expect_key && !open_.empty() && c == '}') {
        ++pos_;
        open_.pop_back();
        expect_key = false;
      } else if (expect_key) {
        const std::size_t base = open_.empty() ? table_depth_ : open_.back().depth;
        const std::size_t components = key_components();
        // a.b.c = 1 makes the tables a and b; a container given as its value lies one deeper.
        value_depth = base + components;
        if (components > 1 && value_depth - 1 > limit_) return false;
        expect_key = false;  // what follows (the '=' and the value) is read as a value
      } else if (c == '[' || c == '{') {
        ++pos_;
        const std::size_t depth = !open_.empty() && !open_.back().is_table ? open_.back().depth + 1 : value_depth;
        if (depth > limit_) return false;
        open_.push_back({c == '{', depth});
        expect_key = c == '{';
      } else if (c == ']' || c == '}') {
        ++pos_;
        if (!open_.empty()) open_.pop_back();
      } else if (c == ',') {
        ++pos_;
        expect_key = !open_.empty() && open_.back().is_table;
      } else if (c == '"' || c == '\'') {
        skip_string();
      } else {
        ++pos_;  // part of a scalar, or '='
      }
    }
    return true;
  }

 private:
  struct Open {
    bool is_table;
    std::size_t depth;
  };

  static bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // Reads a dotted key (bare or quoted components, blanks around the dots) and returns its component count;
  // 0, reading nothing, when no key starts here.
  std::size_t key_components() {
    std::size_t count = 0;
    for (;;) {
      skip_blanks();
      if (pos_ >= text_.size()) return count;
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (is_bare_key_char(c)) {
        while (pos_ < text_.size() && is_bare_key_char(text_[pos_])) ++pos_;
      } else {
        return count;
      }
      ++count;
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != '.') return count;
      ++pos_;
    }
  }

  // Skips a basic or literal string, one-line or multi-line, from its opening quote. A one-line string
  // ends at the line's end at the latest.
  void skip_string() {
    const char quote = text_[pos_];
    const std::string_view triple = quote == '"' ? std::string_view(R"(""")") : std::string_view("'''");
    const bool multi_line = text_.substr(pos_, 3) == triple;
    pos_ += multi_line ? 3 : 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\' && quote == '"') {
        pos_ = std::min(pos_ + 2, text_.size());  // an escaped character, a quote included
      } else if (!multi_line && c == quote) {
        ++pos_;
        return;
      } else if (multi_line && text_.substr(pos_, 3) == triple) {
        pos_ += 3;
        // Up to two more quotes still belong to the text ("""a""""" ends in two quotes).
        for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] == quote; ++i) ++pos_;
        return;
      } else if (!multi_line && c == '\n') {
        return;
      } else {
        ++pos_;
      }
    }
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t table_depth_ = 0;
  std::vector<Open> open_;
};

// The string under `key` of an object, when it is one.
std::optional<std::string> json_string(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json* json_object(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<std::string> toml_string(const toml::table& table, std::string_view key) {
  if (const auto* value = table.get_as<std::string>(key)) return value->get();
  return std::nullopt;
}

// Strips every leading and trailing `c`.
std::string_view strip_all(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The folder part of a class entry name ("com/example/util" for com/example/util/Tool.class) when the
// entry names a top-level class inside at least two folders; nothing for anything else.
std::optional<std::string_view> class_package_folder(std::string_view name) {
  constexpr std::string_view SUFFIX = ".class";
  if (!name.ends_with(SUFFIX)) return std::nullopt;
  if (name.find('$') != std::string_view::npos) return std::nullopt;  // inner and anonymous classes
  if (name.starts_with("META-INF/") || name.starts_with("module-info")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - SUFFIX.size());
  const std::size_t last = stem.rfind('/');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view folder = stem.substr(0, last);
  // At least two folders, none of them empty.
  if (folder.empty() || folder.front() == '/' || folder.back() == '/' || folder.find("//") != std::string_view::npos ||
      folder.find('/') == std::string_view::npos)
    return std::nullopt;
  return folder;
}

// True when the entry lies directly in `folder`, a folder that `class_package_folder` gave: such an entry
// adds nothing to the jar's scan. A class there gives the same folder again, which collapses with it; any
// other entry there is neither a class of another package nor a metadata file, which never lie in a
// package folder. (Whether a name begins with "META-INF/" or "module-info" shows within the folder and
// its slash, which the entry shares.) Cost: a byte test, then a compare and a search over the name.
bool lies_in(std::string_view name, std::string_view folder) {
  const std::size_t n = folder.size();
  return name.size() > n && name[n] == '/' && std::memcmp(name.data(), folder.data(), n) == 0 &&
         std::memchr(name.data() + n + 1, '/', name.size() - n - 1) == nullptr;
}

enum class MetadataKind { neoforge_toml, forge_toml, fabric_json, quilt_json, plugin_yml };

struct MetadataName {
  std::string_view entry;
  MetadataKind kind;
};

// In the order of preference: the first that yields a mod wins.
constexpr std::array<MetadataName, 5> METADATA_NAMES = {{
    {"META-INF/neoforge.mods.toml", MetadataKind::neoforge_toml},
    {"META-INF/mods.toml", MetadataKind::forge_toml},
    {"fabric.mod.json", MetadataKind::fabric_json},
    {"quilt.mod.json", MetadataKind::quilt_json},
    {"plugin.yml", MetadataKind::plugin_yml},
}};

std::optional<ModInfo> read_metadata(MetadataKind kind, std::string_view text) {
  switch (kind) {
    case MetadataKind::neoforge_toml:
      return read_mods_toml(text, Loader::neoforge);
    case MetadataKind::forge_toml:
      return read_mods_toml(text, Loader::forge);
    case MetadataKind::fabric_json:
      return read_fabric_mod_json(text);
    case MetadataKind::quilt_json:
      return read_quilt_mod_json(text);
    case MetadataKind::plugin_yml:
      return read_plugin_yml(text);
  }
  return std::nullopt;
}

// What one jar gives the scan: its mod and its package keys, or the warning that replaces both.
struct JarScan {
  std::optional<ModInfo> mod;
  std::vector<std::string> namespaces;  // dotted; entered only when the jar yielded a mod
  std::optional<std::string> warning;
};

// Jars up to this size (most mod jars) are read whole with one read into a buffer that the next jar
// reuses, and their central directory and local headers are used in place: every local header is checked,
// and they lie too close together to be read apart. Larger jars are read through the file source's
// window. It bounds the scan's memory: one such buffer per thread that scans.
constexpr std::uint64_t MAX_BUFFERED_JAR = 4u << 20;

JarScan scan_jar(const fs::path& path, ZipFileBuffer& buffer) {
  JarScan jar;
  const std::string display = path_text(path);
  auto unreadable = [&](const std::string& error) {
    jar.warning = "unreadable jar " + display + ": " + error;
    return std::move(jar);
  };
  auto source = buffered_file_zip_source(path, buffer, MAX_BUFFERED_JAR);
  if (!source) return unreadable(source.error());
  auto archive = ZipArchive::open(std::move(*source));
  if (!archive) return unreadable(archive.error());

  // Views into the archive's central directory; runs of one folder collapse, since entering a package
  // again with the same id changes nothing.
  std::vector<std::string_view> folders;
  std::array<std::optional<std::size_t>, METADATA_NAMES.size()> metadata_index;
  const auto entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto checked = archive->check_entry(i); !checked) return unreadable(checked.error());
    const std::string_view name = entries[i].name;
    // Most entries lie in the folder of the class before them (jars group their entries by package).
    if (!folders.empty() && lies_in(name, folders.back())) continue;
    if (auto folder = class_package_folder(name)) {
      if (folders.empty() || folders.back() != *folder) folders.push_back(*folder);
      continue;
    }
    for (std::size_t k = 0; k < METADATA_NAMES.size(); ++k)
      if (!metadata_index[k] && name == METADATA_NAMES[k].entry) metadata_index[k] = i;
  }

  for (std::size_t k = 0; k < METADATA_NAMES.size() && !jar.mod; ++k) {
    if (!metadata_index[k]) continue;
    // An entry that cannot be read, is too large or is not UTF-8 counts as absent.
    auto text = archive->read_entry(*metadata_index[k], MAX_METADATA_ENTRY_SIZE);
    if (!text || !is_valid_utf8(*text)) continue;
    jar.mod = read_metadata(METADATA_NAMES[k].kind, *text);
  }
  if (!jar.mod) {
    jar.warning = "no metadata in " + display;
    return jar;
  }

  jar.mod->file = path_text(path.filename());
  jar.namespaces.reserve(folders.size());
  for (std::string_view folder : folders) {
    std::string& key = jar.namespaces.emplace_back(folder);
    std::replace(key.begin(), key.end(), '/', '.');
  }
  return jar;
}

// The jar buffers of a scan on several threads: as many as jars are read at once, released with the pool.
class BufferPool {
 public:
  std::unique_ptr<ZipFileBuffer> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<ZipFileBuffer>();
    std::unique_ptr<ZipFileBuffer> buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }
  void give(std::unique_ptr<ZipFileBuffer> buffer) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ZipFileBuffer>> free_;
};

void add_jar(ModScan& scan, JarScan&& jar) {
  if (jar.warning) scan.warnings.push_back(std::move(*jar.warning));
  if (!jar.mod) return;
  for (const std::string& key : jar.namespaces) index_namespace(scan.index, key, jar.mod->id);
  scan.mods.push_back(std::move(*jar.mod));
}

}  // namespace

bool is_jar_file(const fs::path& path) {
  const fs::path file_name = path.filename();
  const std::string& name = file_name.native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext.size() == 3 && ascii_lower(ext[0]) == 'j' && ascii_lower(ext[1]) == 'a' && ascii_lower(ext[2]) == 'r';
}

std::optional<ModInfo> read_mods_toml(std::string_view text, Loader loader) {
  if (!TomlNesting(text, MAX_METADATA_NESTING).within_limit()) return std::nullopt;
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const toml::array* mods = document.get_as<toml::array>("mods");
  if (mods == nullptr || mods->empty()) return std::nullopt;
  const toml::table* first = mods->get(0)->as_table();
  if (first == nullptr) return std::nullopt;
  std::optional<std::string> id = toml_string(*first, "modId");
  if (!id) return std::nullopt;
  return ModInfo{.id = std::move(*id),
                 .display = toml_string(*first, "displayName"),
                 .version = toml_string(*first, "version"),
                 .file = std::nullopt,
                 .loader = loader};
}

std::optional<ModInfo> read_fabric_mod_json(std::string_view text) {
  std::optional<Json> document = parse_json(text);
  if (!document) return std::nullopt;
  std::optional<std::string> id = json_string(*document, "id");
  if (!id) return std::nullopt;
  return ModInfo{.id = std::move(*id),
                 .display = json_string(*document, "name"),
                 .version = json_string(*document, "version"),
                 .file = std::nullopt,
                 .loader = Loader::fabric};
}

std::optional<ModInfo> read_quilt_mod_json(std::string_view text) {
  std::optional<Json> document = parse_json(text);
  if (!document) return std::nullopt;
  const Json* quilt_loader = json_object(*document, "quilt_loader");
  if (quilt_loader == nullptr) return std::nullopt;
  std::optional<std::string> id = json_string(*quilt_loader, "id");
  if (!id) return std::nullopt;
  const Json* metadata = json_object(*quilt_loader, "metadata");
  return ModInfo{.id = std::move(*id),
                 .display = metadata != nullptr ? json_string(*metadata, "name") : std::nullopt,
                 .version = json_string(*quilt_loader, "version"),
                 .file = std::nullopt,
                 .loader = Loader::quilt};
}

std::optional<ModInfo> read_plugin_yml(std::string_view text) {
  std::optional<std::string_view> name;
  std::optional<std::string_view> version;
  std::size_t pos = 0;
  while (pos < text.size() && !(name && version)) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;  // indented lines are never read
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = strip_all(strip_all(trim(line.substr(colon + 1)), '"'), '\'');
    if (key == "name" && !name) name = value;
    if (key == "version" && !version) version = value;
  }
  if (!name) return std::nullopt;
  return ModInfo{.id = std::string(*name),
                 .display = std::nullopt,
                 .version = version ? std::optional<std::string>(*version) : std::nullopt,
                 .file = std::nullopt,
                 .loader = Loader::none};
}

ModScan scan_mods(const fs::path& folder, Executor* executor) {
  ModScan scan;
  // The system would list the folder named by the part before the NUL, which is not the one given.
  if (folder.native().find('\0') != std::string::npos) {
    scan.warnings.push_back("mods folder unreadable: file name contained an unexpected NUL byte");
    return scan;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    scan.warnings.push_back("mods folder unreadable: " + ec.message());
    return scan;
  }
  std::vector<fs::path> jars;
  // A listing error ends the listing; what was listed so far is scanned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_jar_file(it->path())) jars.push_back(it->path());
  }
  std::stable_sort(jars.begin(), jars.end(), path_less);
  if (!executor) {
    ZipFileBuffer buffer;
    for (const fs::path& jar : jars) add_jar(scan, scan_jar(jar, buffer));
    return scan;
  }
  // Jars are read side by side, a bounded number ahead of the one whose result is entered next, and
  // entered in path order, so the index's last-entry-wins rule sees them as a sequential scan would.
  constexpr std::size_t AHEAD = 64;
  BufferPool buffers;
  std::deque<BesideJob<JarScan>> jobs;
  std::size_t started = 0;
  for (std::size_t i = 0; i < jars.size(); ++i) {
    for (; started < jars.size() && started < i + AHEAD; ++started)
      jobs.push_back(run_beside(*executor, [&jar = jars[started], &buffers] {
        std::unique_ptr<ZipFileBuffer> buffer = buffers.take();
        JarScan scanned = scan_jar(jar, *buffer);
        buffers.give(std::move(buffer));
        return scanned;
      }));
    add_jar(scan, take_oldest(jobs));
  }
  return scan;
}

}  // namespace nuvrel
