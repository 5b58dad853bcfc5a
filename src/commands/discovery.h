// Finding the user's recent game logs in the folders where the usual launchers keep their game folders.
//
// The walk is bounded three ways: depth (five folder levels below a root), a list of large game folders
// that are never entered, and a deadline on a monotonic clock checked before every folder and every entry.
// Nothing here reports an error: unreadable folders, odd names and missing roots only mean fewer results.
// Nothing is read from the log files themselves.
//
// Thread safety: every function builds its own state; callable from any thread. The environment lookup and
// the clock are injectable so tests can point the search at temporary trees and run the budget out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/wire_discovery.h"
#include "platform/file.h"

namespace nuvrel {

inline constexpr std::size_t RECENT_LOG_LIMIT = 40;
inline constexpr std::chrono::seconds RECENT_LOG_BUDGET{30};
// A search root is depth 0; files at most this many folder levels below it are found.
inline constexpr std::uint8_t MAX_LOG_WALK_DEPTH = 5;

// Folder names the walk never enters below a root, compared after ASCII lower-casing: worlds, mods, caches,
// libraries, assets, packs, screenshots, version control and build folders hold no launcher logs.
inline constexpr std::array<std::string_view, 32> SKIPPED_FOLDER_NAMES = {
    "saves",       "world",         "worlds",          "mods",         "cache",        "caches",
    ".gradle",     "gradle",        "libraries",       "versions",     "assets",       "config",
    "configs",     "backups",       "kubejs",          "screenshots",  "resourcepacks", "shaderpacks",
    "node_modules", "target",       ".git",            ".vscode",      "crash-reports", "journeymap",
    "xaeroworldmap", "patchouli_books", "defaultconfigs", "openloader", "packmenu",     "hqm",
    "downloads",   "music"};

// The data folder of the outside launcher under the roaming folder (its "instances" folder is searched).
inline constexpr std::string_view OUTSIDE_LAUNCHER_FOLDER = "PrismLauncher";

// One file found by the walk.
struct FoundLogFile {
  std::filesystem::path path;   // the root joined with the names met on the way down
  std::int64_t modified_at = 0;  // whole seconds since 1970-01-01 UTC, 0 for earlier times
  std::uint64_t size_bytes = 0;  // never 0
};

// The real folders a discovery has entered (device and inode), each with the shallowest depth it was
// walked at.
using VisitedFolders = std::map<platform::FolderId, std::uint8_t>;

// Reads one environment variable's bytes; none when it is unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
// The monotonic clock the deadline is measured on.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The process environment.
std::optional<std::string> environment_value(std::string_view name);
// std::chrono::steady_clock::now.
std::chrono::steady_clock::time_point steady_now();

// The search roots, in order, that exist as folders (links followed) now:
//   home/.minecraft, home/curseforge/minecraft/Instances, roaming/<launcher>/instances, roaming/.minecraft.
// home: USERPROFILE when set and valid UTF-8 (even when empty), else HOME under the same condition.
// roaming: APPDATA under the same condition, else the per-user data home ($XDG_DATA_HOME when absolute,
// else $HOME/.local/share). An empty home or roaming folder contributes no roots. Duplicates stay.
std::vector<std::filesystem::path> log_search_roots(const EnvReader& env = environment_value,
                                                    std::string_view launcher_folder = OUTSIDE_LAUNCHER_FOLDER);

// Walks every root against one deadline (now + budget), listing the files of each real folder once across
// all roots, orders the files newest first (ties by path), drops adjacent duplicates, keeps the first
// `limit` and converts them. Never fails.
std::vector<LogCandidate> discover_recent_logs(const std::vector<std::filesystem::path>& roots, std::size_t limit,
                                               std::chrono::steady_clock::duration budget,
                                               const MonotonicClock& clock = steady_now);

// Appends the accepted log files of `folder` and of its subfolders (up to depth 5) to `found`, stopping at
// the deadline. Accepted names: "debug.log", "latest.log", or any name ending in ".log.gz" (case-sensitive).
// Size and time come from the entry itself (links are not followed; a link counts as size 0 and is dropped).
// Linked folders are walked, but the files of a folder already in `visited` are not listed again: a link
// loop would otherwise list the same files under ever longer paths until they crowd out the real ones. A
// folder is entered again only when reached at a shallower depth than before, for the subfolders that the
// depth limit cut off then (a deep link met first must not hide what lies below the real folder). A folder
// on another device is a folder of its own.
void walk_log_folder(const std::filesystem::path& folder, std::uint8_t depth,
                     std::chrono::steady_clock::time_point deadline, std::vector<FoundLogFile>& found,
                     VisitedFolders& visited, const MonotonicClock& clock = steady_now);

// True when the two paths are equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// path, file name and parent folder as text (empty when missing), time and size copied.
LogCandidate build_log_candidate(const FoundLogFile& file);

}  // namespace nuvrel
