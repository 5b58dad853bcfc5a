#include "commands/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "logcore/paths.h"
#include "logcore/text.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

// An environment value that may be used: set, and valid UTF-8 (it becomes a path that must print as text).
std::optional<std::string> usable_env(const EnvReader& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The per-user data home that stands in for the roaming folder when APPDATA is not given.
std::optional<std::string> data_home(const EnvReader& env) {
  if (std::optional<std::string> xdg = usable_env(env, "XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return xdg;
  std::optional<std::string> home = usable_env(env, "HOME");
  if (!home || home->empty()) return std::nullopt;
  return (fs::path(*home) / ".local" / "share").native();
}

bool is_skipped_folder(std::string_view name) {
  std::string lowered = ascii_lowercase(name);
  return std::find(SKIPPED_FOLDER_NAMES.begin(), SKIPPED_FOLDER_NAMES.end(), lowered) != SKIPPED_FOLDER_NAMES.end();
}

bool is_accepted_log_name(std::string_view name) {
  return name == "debug.log" || name == "latest.log" || name.ends_with(".log.gz");
}

// Whole seconds since 1970, the fraction discarded; 0 for earlier times.
std::int64_t unix_seconds(fs::file_time_type time) {
  auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

}  // namespace

std::optional<std::string> environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

std::vector<fs::path> log_search_roots(const EnvReader& env, std::string_view launcher_folder) {
  // A set USERPROFILE wins even when empty: then no home roots at all, HOME is not consulted.
  std::optional<std::string> home = usable_env(env, "USERPROFILE");
  if (!home) home = usable_env(env, "HOME");
  std::optional<std::string> roaming = usable_env(env, "APPDATA");
  if (!roaming) roaming = data_home(env);

  std::vector<fs::path> candidates;
  if (home && !home->empty()) {
    candidates.push_back(fs::path(*home) / ".minecraft");
    candidates.push_back(fs::path(*home) / "curseforge" / "minecraft" / "Instances");
  }
  if (roaming && !roaming->empty()) {
    candidates.push_back(fs::path(*roaming) / fs::path(launcher_folder) / "instances");
    candidates.push_back(fs::path(*roaming) / ".minecraft");
  }
  // The fixed drive folders of other platforms have no counterpart here.

  std::vector<fs::path> roots;
  for (fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) roots.push_back(std::move(candidate));
  }
  return roots;
}

namespace {

enum class Entry { skip, first, shallower };

// Records that the folder is walked at `depth`: the first time its files are listed; again only at a
// shallower depth, which reaches subfolders the depth limit cut off before. Each folder is walked at most
// once per depth, so a loop still ends.
Entry enter(VisitedFolders& visited, platform::FolderId id, std::uint8_t depth) {
  auto [it, inserted] = visited.try_emplace(id, depth);
  if (inserted) return Entry::first;
  if (it->second <= depth) return Entry::skip;
  it->second = depth;
  return Entry::shallower;
}

// The walk of a folder already entered in `visited`; its files only when `list_files`.
void walk_entered_folder(const fs::path& folder, std::uint8_t depth, bool list_files,
                         std::chrono::steady_clock::time_point deadline, std::vector<FoundLogFile>& found,
                         VisitedFolders& visited, const MonotonicClock& clock) {
  if (clock() >= deadline) return;

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // A failed step of the listing ends this folder: the iterator cannot be advanced past it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (clock() >= deadline) return;

    const fs::directory_entry& entry = *it;
    fs::path path = folder / entry.path().filename();
    const fs::path name = path.filename();
    if (name.empty() || !is_valid_utf8(name.native())) continue;

    // The folder test follows links, so a linked folder is walked too; its identity is what keeps a loop
    // from being walked round and round. One query per entry.
    if (std::optional<platform::FolderId> id = platform::folder_id(path)) {
      if (depth < MAX_LOG_WALK_DEPTH && !is_skipped_folder(name.native())) {
        const std::uint8_t below = depth + 1;
        if (const Entry entry = enter(visited, *id, below); entry != Entry::skip)
          walk_entered_folder(path, below, entry == Entry::first, deadline, found, visited, clock);
      }
      continue;
    }
    if (!list_files || !is_accepted_log_name(name.native())) continue;

    // Size and time of the entry itself: a link is not followed and counts as empty, like anything that
    // is not a regular file (a FIFO or socket named latest.log).
    std::error_code type_ec;
    fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec || !fs::is_regular_file(status)) continue;
    std::uint64_t size = entry.file_size(type_ec);
    if (type_ec || size == 0) continue;
    fs::file_time_type time = entry.last_write_time(type_ec);
    if (type_ec) continue;
    found.push_back(FoundLogFile{std::move(path), unix_seconds(time), size});
  }
}

}  // namespace

void walk_log_folder(const fs::path& folder, std::uint8_t depth, std::chrono::steady_clock::time_point deadline,
                     std::vector<FoundLogFile>& found, VisitedFolders& visited, const MonotonicClock& clock) {
  if (depth > MAX_LOG_WALK_DEPTH) return;
  std::optional<platform::FolderId> id = platform::folder_id(folder);
  if (!id) return;
  const Entry entry = enter(visited, *id, depth);
  if (entry == Entry::skip) return;
  walk_entered_folder(folder, depth, entry == Entry::first, deadline, found, visited, clock);
}

bool same_path(const fs::path& a, const fs::path& b) { return a == b; }

LogCandidate build_log_candidate(const FoundLogFile& file) {
  return LogCandidate{
      .path = path_text(file.path),
      .name = path_text(file.path.filename()),
      .folder = path_text(file.path.parent_path()),
      .modified_at = file.modified_at,
      .size_bytes = file.size_bytes,
  };
}

std::vector<LogCandidate> discover_recent_logs(const std::vector<fs::path>& roots, std::size_t limit,
                                               std::chrono::steady_clock::duration budget,
                                               const MonotonicClock& clock) {
  const std::chrono::steady_clock::time_point deadline = clock() + budget;
  std::vector<FoundLogFile> found;
  VisitedFolders visited;
  for (const fs::path& root : roots) walk_log_folder(root, 0, deadline, found, visited, clock);

  // Newest first; equal times in path order, so the same file reached from two roots lies adjacent.
  std::stable_sort(found.begin(), found.end(), [](const FoundLogFile& a, const FoundLogFile& b) {
    if (a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
    return path_less(a.path, b.path);
  });
  auto last = std::unique(found.begin(), found.end(),
                          [](const FoundLogFile& a, const FoundLogFile& b) { return same_path(a.path, b.path); });
  found.erase(last, found.end());

  std::vector<LogCandidate> candidates;
  const std::size_t keep = std::min(limit, found.size());
  candidates.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) candidates.push_back(build_log_candidate(found[i]));
  return candidates;
}

}  // namespace nuvrel
