// The scan of a mods folder: one `ModInfo` per jar whose metadata is understood, warnings, and the
// namespace index built from the jars' packages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logcore/adapters.h"
#include "logcore/attribution.h"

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

}  // namespace nuvrel
