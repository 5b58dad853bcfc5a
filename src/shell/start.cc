#include "shell/start.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "app/dispatcher.h"
#include "app/event_sink.h"
#include "app/paths.h"
#include "build_settings.h"
#include "platform/private_files.h"
#include "platform/thread.h"
#include "shell/app_icon.h"

namespace nuvrel {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8u << 20;
// Commands, and the analyses' helper jobs: tasks that wait on a helper run it themselves when no worker
// is free, so the bound cannot starve them.
constexpr std::size_t MAX_WORKERS = 8;

// The application as the commands see it, on the shell: events go to the window through the sink, tasks
// to the workers.
class ShellApp final : public AppHandle {
 public:
  explicit ShellApp(Executor& executor) : executor_(executor) {}
  void emit(std::string_view event, std::string_view payload_json) const override {
    events_.emit(event, payload_json);
  }
  Executor& executor() const override { return executor_; }
  EventSink& events() { return events_; }

  // The shell's orderly end: its loop stops, the window closes, `run` returns the code. Before the window
  // exists or after it is gone the process ends at once.
  void request_exit(int code) const override {
    std::lock_guard lock(shell_mutex_);
    if (shell_ == nullptr) std::_Exit(code);
    shell_->exit(code);
  }
  void attach_shell(shell::Shell* shell) {
    std::lock_guard lock(shell_mutex_);
    shell_ = shell;
  }

 private:
  Executor& executor_;
  EventSink events_;
  mutable std::mutex shell_mutex_;
  shell::Shell* shell_ = nullptr;
};

}  // namespace

AppContext generated_context() {
  AppContext context;
  context.identifier = std::string(APP_IDENTIFIER);
  context.product_name = "NUVREL Log Analyzer";
  context.program_name = "nuvrel-log-analyzer";
  context.version = std::string(APP_VERSION);
  context.window = {"NUVREL Log Analyzer", 1180, 800, 860, 560};
  // Without a data folder the window still starts, on a profile that keeps nothing; every command that
  // needs the folder answers with its "data dir: ..." error.
  if (auto data_home = user_data_home(process_env)) {
    context.profile_dir = *data_home / APP_IDENTIFIER / "webview";
    // The web engine would make the missing folders, the data folder among them, with the umask's modes
    // (0755), and the data folder keeps the mode it is first made with. When this fails the engine meets
    // the same obstacle and the page runs on as before.
    (void)platform::create_private_folders(*context.profile_dir);
  }
  return context;
}

std::optional<std::string> setup_app_icon(void* gtk_window) {
  return shell::set_window_icon(gtk_window, embedded_app_icon());
}

int run(std::function<void(shell::Shell&)> on_ready) {
  std::optional<AppContext> built;
  auto thread = platform::run_on_thread(CONTEXT_STACK_BYTES, [&] {
    try {
      built = generated_context();
    } catch (...) {
      built.reset();
    }
  });
  if (!thread) {
    std::cerr << thread.error() << "\n";
    return 101;
  }
  if (!built) {
    std::cerr << "the generated application context failed during its creation\n";
    return 101;
  }
  const AppContext& context = *built;

  // Declared before the app handle: a task may drop the handle's last reference on its own thread.
  WorkerPool workers(MAX_WORKERS);
  auto app = std::make_shared<ShellApp>(workers);
  shell::ShellConfig config{context.program_name, context.product_name, context.window, context.profile_dir};
#ifdef NUVREL_DEV_SERVER
  config.page_origin = NUVREL_DEV_SERVER;  // development builds only: the interface's Vite server
#endif
  auto handler = [app](const std::string& name, const std::string& args_json, shell::Reply reply) {
    CommandCall call;
    call.name = name;
    call.args = Json::parse(args_json, nullptr, false);
    if (call.args.is_discarded()) call.args = Json::object();
    call.app = app;
    call.resolve = [reply](CommandOutcome outcome) {
      if (outcome) {
        reply(true, std::move(*outcome));
      } else {
        reply(false, std::move(outcome.error()));
      }
    };
    if (!invoke_handler(std::move(call))) reply(false, command_not_found_text(name));
  };
  return shell::run_shell(
      config, handler, [](shell::Shell&, void* window) { return setup_app_icon(window); },
      [app, on_ready](shell::Shell& shell) {
        app->events().attach([&shell](std::string_view event, std::string_view payload_json) {
          shell.emit(std::string(event), std::string(payload_json));
        });
        app->attach_shell(&shell);
        if (on_ready) on_ready(shell);
      },
      [&app, &workers] {
        // The window is closed: no event reaches it any more, then every command still running ends
        // (their replies are dropped by the shell) before the shell is destroyed.
        app->events().detach();
        app->attach_shell(nullptr);
        workers.drain();
      });
}

}  // namespace nuvrel
