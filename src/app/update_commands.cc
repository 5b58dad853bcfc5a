/*
 * Connects the application handle to the update service. Each command calls one service function,
 * turns its value into JSON text and passes an error on unchanged; a command with nothing to
 * return answers the text null. An install reaches the application through AppInstallHost, which
 * forwards folder, disk space, progress and exit requests to the handle. The two start-up commands
 * read the process arguments afresh on each call, so nothing is kept between them.
 */
#include "app/update_commands.h"

#include <vector>

#include "app/app_commands.h"
#include "platform/process.h"
#include "update_security/records.h"
#include "update_service/install.h"
#include "update_service/startup.h"

namespace nuvrel {
namespace {

// The install's view of the application. On Linux the local and the roaming data folder are one.
class AppInstallHost final : public InstallHost {
 public:
  // Borrows the handle; the host must not outlive the command that creates it on its stack.
  explicit AppInstallHost(const AppHandle& app) : app_(app) {}
  std::expected<std::filesystem::path, std::string> local_data_dir() const override { return app_.app_data_dir(); }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return app_.executable_path();
  }
  std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& folder) const override {
    return app_.free_disk_space(folder);
  }
  void emit_progress(const UpdateProgressDto& progress) const override {
    // One call yields both the event name and its payload, so the two stay matched when they are
    // emitted.
    const auto [event, payload] = serialize_update_progress(UPDATE_PROGRESS_EVENT, progress);
    app_.emit(event, payload);
  }
  void request_exit(int code) const override { app_.request_exit(code); }

 private:
  const AppHandle& app_;
};

}  // namespace

std::expected<std::string, std::string> check_for_update_cmd(const AppHandle& app) {
  auto offered = check_for_update(app.update_channel());
  if (!offered) return std::unexpected(std::move(offered.error()));
  // The outer layer has been checked for errors; the inner optional is empty when there is nothing
  // to offer.
  if (!*offered) return std::string("null");
  return serialize_update_manifest(**offered);
}

std::expected<std::string, std::string> download_and_install_update(const AppHandle& app,
                                                                    std::string_view expected_version) {
  const AppInstallHost host(app);
  // The host is a local object, valid only until this call returns.
  if (auto installed = download_and_install(app.update_channel(), host, expected_version); !installed)
    return std::unexpected(std::move(installed.error()));
  return std::string("null");
}

std::string pending_update_startup_cmd() {
  const std::vector<std::string> arguments = platform::process_arguments();
  auto pending = pending_update_startup(arguments);
  return pending ? serialize_pending_update_startup(*pending) : std::string("null");
}

std::expected<std::string, std::string> confirm_update_startup_cmd(std::string_view session_id) {
  const std::vector<std::string> arguments = platform::process_arguments();
  if (auto confirmed = confirm_update_startup(arguments, session_id, app_version()); !confirmed)
    return std::unexpected(std::move(confirmed.error()));
  return std::string("null");
}

}  // namespace nuvrel
