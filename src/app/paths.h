// Where the application keeps its files: the data folder (with history.db) and the extra rules folder
// beside the executable. Worked out anew for every command; nothing is cached. Callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "logcore/store.h"

namespace nuvrel {

struct AppPaths {
  std::filesystem::path data_dir;                  // holds history.db
  std::vector<std::filesystem::path> rule_dirs;    // read in this order; empty or the folder beside the exe
  bool keep_history = true;                        // always true
  bool operator==(const AppPaths&) const = default;
};

// Reads one environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (an empty
// HOME counts as unset). Error: "cannot determine the user data folder: HOME is not set".
std::expected<std::filesystem::path, std::string> user_data_home(const EnvLookup& env);

// The paths of the running application. The executable's path is only used for the rules folder; when it
// is unknown the rules folder is left out. Error: "data dir: {e}".
std::expected<AppPaths, std::string> resolve_app_paths(const AppHandle& app);

// The folder "rules" in the parent of `executable`; none when the path has no parent.
std::optional<std::filesystem::path> rules_dir_beside(std::filesystem::path executable);

// Creates `dir` and its missing parents, private to the user (mode 0700); an existing folder is fine and
// keeps its mode. Error: "store dir: {e}".
std::expected<void, std::string> create_store_dir(const std::filesystem::path& dir);

// Creates the data folder when missing and opens history.db in it (creating and migrating the file as
// needed; the file and its journal are readable by the user only); reads only `data_dir`. The store belongs
// to the caller. Errors: "store dir: {e}", then the store's own text unchanged.
std::expected<HistoryStore, std::string> open_history_store(const AppPaths& paths);

// The database file in `data_dir`, never a text SQLite would read as a URI: a relative folder is anchored
// with "./", so a folder named "file:x" stays a plain file path.
std::filesystem::path history_db_path(const std::filesystem::path& data_dir);

}  // namespace nuvrel
