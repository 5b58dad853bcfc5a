// The desktop shell: one GTK window hosting a WebKitGTK view on the embedded interface.
//
// The page is served from memory under app://localhost/ (a secure, CORS-enabled scheme). A script injected
// at document start into that origin only gives the page its bridge: own commands, event subscriptions, and
// the open, save and message dialogs. Every other shell operation is refused; navigation away from the app
// origin, new windows and dropped files are refused too.
//
// Threads: everything here runs on the GTK main thread, except `Shell::emit`, `Shell::exit` and a command's
// `Reply`, which may be called from any thread and are marshalled to the main loop. Once the window is
// closed, marshalled work no longer touches it; `run_shell` lets the caller stop its workers
// (`before_teardown`) before the shell is destroyed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvrel::shell {

inline constexpr std::string_view APP_ORIGIN = "app://localhost";

struct WindowConfig {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct ShellConfig {
  // The names the program gives itself to the desktop: the GLib program name (the X11 window class and the
  // Wayland application id) and the application name (the title of a dialog that the page gives none).
  std::string program_name;
  std::string application_name;
  WindowConfig window;
  // Persistent web profile (local storage survives restarts); none: an ephemeral profile that keeps
  // nothing beyond the process.
  std::optional<std::filesystem::path> profile_dir;
  // The origin the page is loaded from and the bridge is given to: the app origin, or in a development
  // build the interface's development server.
  std::string page_origin = std::string(APP_ORIGIN);
};

// Answers one command: `ok` with the JSON result, or not ok with the one-line error text.
using Reply = std::function<void(bool ok, std::string payload)>;
// Receives every own command of the page: its name and its JSON argument object. Called on the main thread;
// `reply` may be called later from any thread, exactly once.
using CommandHandler = std::function<void(const std::string& command, const std::string& args_json, Reply reply)>;

class Shell {
 public:
  Shell() = default;
  // Marshalled work points at the shell: it must stay where it was made.
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;
  // Sends an event with a JSON payload to the page's subscribers. Callable from any thread.
  virtual void emit(std::string event, std::string payload_json) = 0;
  // Ends the event loop; `run` then returns `code`.
  virtual void exit(int code) = 0;
  // The WebKitWebView and the GtkWindow, for probes that drive the real window.
  virtual void* native_view() = 0;
  virtual void* native_window() = 0;
};

// A set-up step, run once when the window exists and before the page's first command is served.
// Returns an error text to stop the start.
using SetupStep = std::function<std::optional<std::string>(Shell& shell, void* gtk_window)>;

// Initialises GTK, creates the window, runs `setup`, then the event loop until the window is closed.
// After the loop, `before_teardown` runs (the caller detaches what emits to the shell and drains its
// workers there), then the replies and events still on their way are dropped and the shell is destroyed.
// Returns the process exit code; a failing set-up step returns 1 after writing "Failed to setup app: <e>".
int run_shell(const ShellConfig& config, CommandHandler handler, SetupStep setup,
              std::function<void(Shell&)> on_ready = {}, std::function<void()> before_teardown = {});

// Runs `job` on the thread that iterates the default main context (the GTK main thread). Callable from any
// thread; the job is always queued, never run on the calling thread, also while no loop is running.
void post_to_main_loop(std::function<void()> job);

// Whether no array or object in the JSON text `json` lies deeper than `max_depth` levels (the outermost is
// level 1). Only brackets outside strings count; the text need not be valid JSON. One pass, no allocation.
bool json_nesting_within(std::string_view json, std::size_t max_depth);

// An error text as the JSON string the page is handed. Bytes that are not UTF-8 (a system message in a
// locale of another encoding, a name from an archive) become U+FFFD instead of ending the window.
std::string error_text_json(std::string_view text);

// Serialises `payload_json` for evaluation in the page: a JavaScript literal in which U+2028 and U+2029
// are escaped (JSON allows them raw; older JavaScript string literals do not).
std::string js_literal(std::string_view payload_json);

}  // namespace nuvrel::shell
