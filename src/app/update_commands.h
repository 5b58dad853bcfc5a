// The update commands as the dispatcher runs them: each answers the JSON text of its result, or the
// one-line error text. No state; callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.h"

namespace nuvrel {

// The offered manifest as a JSON object, or "null" when the running build is up to date or the channel
// has no manifest. Errors: those of `check_for_update` (update_service/channel.h).
std::expected<std::string, std::string> check_for_update_cmd(const AppHandle& app);

// Installs `expected_version` and asks the application to end with code 0: "null". The local data folder
// is the application's data folder. Errors: those of `download_and_install` (update_service/install.h).
std::expected<std::string, std::string> download_and_install_update(const AppHandle& app,
                                                                    std::string_view expected_version);

// {"sessionId":...,"targetVersion":...} when the updater started this process, else "null". Never fails.
std::string pending_update_startup_cmd();

// Confirms this start for `session_id`: "null". Errors: those of `confirm_update_startup`
// (update_service/startup.h).
std::expected<std::string, std::string> confirm_update_startup_cmd(std::string_view session_id);

}  // namespace nuvrel
