#include "app/paths.h"

#include <cstdlib>

#include "platform/private_files.h"

namespace nuvrel {

std::optional<std::string> process_env(std::string_view name) {
  // No one in this program changes the environment, so reading it from any thread is safe.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<std::filesystem::path, std::string> user_data_home(const EnvLookup& env) {
  if (std::optional<std::string> xdg = env("XDG_DATA_HOME")) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;
  }
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) return std::unexpected("cannot determine the user data folder: HOME is not set");
  return std::filesystem::path(*home) / ".local" / "share";
}

std::expected<AppPaths, std::string> resolve_app_paths(const AppHandle& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected("data dir: " + data_dir.error());
  AppPaths paths{.data_dir = std::move(*data_dir), .rule_dirs = {}, .keep_history = true};
  if (auto exe = app.executable_path()) {
    if (auto rules = rules_dir_beside(std::move(*exe))) paths.rule_dirs.push_back(std::move(*rules));
  }
  return paths;
}

std::optional<std::filesystem::path> rules_dir_beside(std::filesystem::path executable) {
  // The root and the empty path have no parent; a bare file name has the empty parent.
  if (!executable.has_relative_path()) return std::nullopt;
  return executable.parent_path() / "rules";
}

std::expected<void, std::string> create_store_dir(const std::filesystem::path& dir) {
  auto created = platform::create_private_folders(dir);
  if (!created) return std::unexpected("store dir: " + created.error());
  return {};
}

std::expected<HistoryStore, std::string> open_history_store(const AppPaths& paths) {
  if (auto created = create_store_dir(paths.data_dir); !created) return std::unexpected(created.error());
  const std::filesystem::path db = history_db_path(paths.data_dir);
  // The file exists with the owner's rights only before SQLite first writes to it, and SQLite gives its
  // journal the mode of the database. When this fails (a folder at the path, a file of another user), the
  // open below reports what stops it, in its own words.
  (void)platform::make_file_private(db);
  return HistoryStore::open(db);
}

std::filesystem::path history_db_path(const std::filesystem::path& data_dir) {
  if (data_dir.is_absolute()) return data_dir / "history.db";
  return std::filesystem::path(".") / data_dir / "history.db";
}

}  // namespace nuvrel
