// Program start: builds the application context on a thread with an 8 MiB stack, then runs the window on
// the shell with the command dispatcher, until the window closes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace nuvrel {

// What the shell needs to open the window: the window settings and the persistent web profile folder.
struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string program_name;  // how the program names itself to the desktop (window class, application id)
  std::string version;
  shell::WindowConfig window;
  std::filesystem::path profile_dir;
};

// The context of this build. Error: why the data folder for the web profile cannot be determined.
std::expected<AppContext, std::string> generated_context();

// The set-up step: the embedded 512 x 512 icon on the window. Error: "Cannot decode app icon: {e}".
std::optional<std::string> setup_app_icon(void* gtk_window);

// Starts the application and returns the process exit code: 0 when the window closed, 101 when the
// context could not be built, 1 when the set-up step failed. `on_ready` lets probes drive the window.
int run(std::function<void(shell::Shell&)> on_ready = {});

}  // namespace nuvrel
