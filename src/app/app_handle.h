// The running application as the commands see it: its data folder, its executable, its event channel to
// the interface, the executor the commands run on, its update channel and its end. The shell and the
// harness each provide one; it lives as long as the application, and every method is safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "logcore/executor.h"
#include "update_service/channel.h"

namespace nuvrel {

// Identifier of the application; joined to the per-user data folder.
inline constexpr std::string_view APP_IDENTIFIER = "nuvrel.log-analyzer";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user application-data folder joined with APP_IDENTIFIER; not created here. The default reads
  // the environment (`user_data_home`). Error: why the folder cannot be determined.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const;

  // Path of the running executable. The default asks the platform.
  virtual std::expected<std::filesystem::path, std::string> executable_path() const;

  // Sends one event with its JSON payload text to the interface. Delivery is not reported.
  virtual void emit(std::string_view event, std::string_view payload_json) const = 0;

  // Free bytes of the volume holding `folder`. The default asks the platform.
  virtual std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& folder) const;

  // Asks the application to end with `code` once the current command has answered; returns at once. An
  // application that can no longer take the request ends the process at once with that code.
  virtual void request_exit(int code) const = 0;

  // The release channel the update commands use. The default is the build's (`build_update_channel`).
  virtual const UpdateChannel& update_channel() const { return build_update_channel(); }

  // Runs every command, and their helper jobs. A task keeps a shared reference to the handle and may drop
  // the last one on its own thread, so the executor must not be owned by the handle it serves.
  virtual Executor& executor() const = 0;
};

}  // namespace nuvrel
