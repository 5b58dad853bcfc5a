// The scan of a mods folder: one `ModInfo` per jar whose metadata is understood, warnings, and the
// namespace index built from the jars' packages. Also the readers of the jar metadata formats.
//
// Pure functions apart from reading the folder and its jars (nothing is written); callable from any
// thread. Results are owned by the caller. No exception leaves this module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logcore/adapters.h"
#include "logcore/attribution.h"
#include "logcore/executor.h"

namespace nuvrel {

struct ModInfo {
  std::string id;  // as written in the metadata; may be empty
  std::optional<std::string> display;
  std::optional<std::string> version;
  std::optional<std::string> file;  // jar file name without folder; the scan always sets it
  Loader loader = Loader::none;
  bool operator==(const ModInfo&) const = default;
};

struct ModScan {
  std::vector<ModInfo> mods;  // jar order
  std::vector<std::string> warnings;
  NamespaceIndex index;
};

// A metadata entry larger than this, by its declared or its inflated size, counts as absent: real ones are
// a few KiB, and a parser's tree takes many times the text.
inline constexpr std::uint64_t MAX_METADATA_ENTRY_SIZE = 1u << 20;
// Metadata nested deeper than this counts as not parsing: real files nest three or four levels, and the
// TOML parser recurses once per level.
inline constexpr std::size_t MAX_METADATA_NESTING = 64;

// Scans the jars of `folder` (its direct entries whose extension is "jar" in any letter case), in path
// order. Never fails; every problem becomes one warning line, in the order met:
//   "mods folder unreadable: <e>"  the folder cannot be listed (then nothing else is scanned)
//   "unreadable jar <path>: <e>"   the jar is not a readable regular file or ZIP archive, or one of its
//                                  entries cannot be opened; nothing of the jar enters the scan
//   "no metadata in <path>"        no metadata file yields a mod; the jar's packages are not indexed
// <path> is the folder as passed joined with the file name; <e> is the file system's or the ZIP reader's
// one-line text. Only entry names are used for packages: class files are never read. With an executor the
// jars are read on its workers; the result is the same. Memory: a jar of up to 4 MiB is held whole while it
// is scanned, in a buffer per thread that scans, released on return.
ModScan scan_mods(const std::filesystem::path& folder, Executor* executor = nullptr);

// Reads `mods.toml`-style text: the first table of the array `mods`, whose `modId` must be a string.
// Nothing when the text nests deeper than MAX_METADATA_NESTING (measured before parsing: a table header,
// each of its components, each component of a dotted key, each array or inline table is one level), does
// not parse or does not qualify. The result has `loader` and no file.
std::optional<ModInfo> read_mods_toml(std::string_view text, Loader loader);

// The JSON readers yield nothing for text that does not parse or nests arrays and objects deeper than
// MAX_METADATA_NESTING.
// Reads `fabric.mod.json`: top-level `id` (required string), `name`, `version`. Loader fabric.
std::optional<ModInfo> read_fabric_mod_json(std::string_view text);

// Reads `quilt.mod.json`: `quilt_loader.id` (required string), `quilt_loader.metadata.name`,
// `quilt_loader.version`. Loader quilt.
std::optional<ModInfo> read_quilt_mod_json(std::string_view text);

// Reads `plugin.yml` line by line (no YAML parser): the first unindented `name:` and `version:` lines.
// Loader none.
std::optional<ModInfo> read_plugin_yml(std::string_view text);

// True when the file name's extension (after its last '.', none when the only '.' is the first character)
// is "jar" in any ASCII letter case. The kind of the entry is not examined.
bool is_jar_file(const std::filesystem::path& path);

}  // namespace nuvrel
