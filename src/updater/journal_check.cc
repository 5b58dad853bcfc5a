// The journal's identity and path-scope checks. Paths are compared as text, component by component, the way
// the application wrote them; nothing is resolved, so a ".." component could lead anywhere and is refused.
#include <algorithm>
#include <string>
#include <vector>

#include "update_security/encoding.h"
#include "updater/updater.h"

namespace nuvrel {
namespace {

// The components of a path: "/" first for an absolute path, then each name; empty and "." components
// (repeated or trailing separators, "./") do not count except a leading ".".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || (out.empty() && start == 0))) out.push_back(part);
    start = end + 1;
  }
  return out;
}

bool is_absolute(const std::vector<std::string_view>& path) { return !path.empty() && path.front() == "/"; }

bool has_parent_link(const std::vector<std::string_view>& path) {
  for (std::string_view part : path)
    if (part == "..") return true;
  return false;
}

bool begins_with(const std::vector<std::string_view>& path, const std::vector<std::string_view>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::expected<void, std::string> refuse(const char* text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<void, std::string> validate_journal(const UpdateJournal& journal) {
  if (journal.schema != UPDATE_JOURNAL_SCHEMA || journal.session_id.empty() || journal.target_version.empty())
    return refuse("Invalid update journal identity");

  const auto install = components(journal.install_dir.native());
  const auto application = components(journal.application_path.native());
  const auto staging = components(journal.staging_dir.native());
  const auto confirmation = components(journal.confirmation_path.native());
  for (const auto* path : {&install, &application, &staging, &confirmation})
    if (has_parent_link(*path)) return refuse("Update journal paths are not safely scoped");
  // A root alone, or one name alone, has no parent.
  const bool has_parent = application.size() >= 2;
  if (!is_absolute(install) || !is_absolute(staging) || !begins_with(confirmation, staging) || !has_parent ||
      !std::equal(install.begin(), install.end(), application.begin(), application.end() - 1))
    return refuse("Update journal paths are not safely scoped");

  const std::string_view name = application.back();
  if (name == "/" || utf8_error(name) || name != APPLICATION_EXE)
    return refuse("Installed KVT executable name is not accepted");

  for (std::string_view executable : {APPLICATION_EXE, UPDATER_EXE}) {
    const std::filesystem::path path = journal.staging_dir / "payload" / executable;
    const auto payload = components(path.native());  // views into `path`
    if (!begins_with(payload, staging)) return refuse("Staged payload escaped its update directory");
  }
  return {};
}

}  // namespace nuvrel
