// Program start: builds the application context on a thread with an 8 MiB stack, then runs the window on
// the shell with the command dispatcher, until the window closes.
#pragma once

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
  std::optional<std::filesystem::path> profile_dir;  // none when the data folder cannot be determined
};

// The context of this build. Never fails: without a data folder the profile is left out and the window
// runs on an ephemeral one. Creates the profile folder and its missing parents private to the user.
AppContext generated_context();

// The set-up step: the embedded 512 x 512 icon on the window. Error: "Cannot decode app icon: {e}".
std::optional<std::string> setup_app_icon(void* gtk_window);

// Starts the application and returns the process exit code: 0 when the window closed, 101 when the
// context could not be built, 1 when the set-up step failed. `on_ready` lets probes drive the window.
// When the window closes, events stop reaching it, the commands still running finish, and only then does
// the shell go.
int run(std::function<void(shell::Shell&)> on_ready = {});

}  // namespace nuvrel
